#!/usr/bin/env python3
"""Sound server of the custom ring tests, on loopback at a free port that is printed first.

sound_server_peer.py DIR LOGFILE

Serves DIR with python's http.server (its directory page is the listing the phone reads). Every
request line and its header lines are appended to LOGFILE before the answer. A path with a part
"NNN-..." (such as /404-list/ or /tones/403-denied.wav) is answered with status NNN; one with a part
starting "stall" gets no answer at all (the connection stays open until the server ends).
"""
import http.server
import re
import socketserver
import sys
import threading


class SoundServer(http.server.SimpleHTTPRequestHandler):
    log_file = None
    stalled = threading.Event()

    def do_GET(self):
        with open(SoundServer.log_file, "a") as log:
            log.write(self.requestline + "\r\n")
            for name, value in self.headers.items():
                log.write("%s: %s\r\n" % (name, value))
            log.write("\r\n")
        for part in self.path.split("/"):
            if re.match(r"^[0-9]{3}-", part):
                code = int(part[:3])
                self.send_response(code)
                self.send_header("Content-Type", "text/html")
                self.end_headers()
                self.wfile.write(b"<html>status %d</html>\n" % code)
                return
            if part.startswith("stall"):
                SoundServer.stalled.wait()
                return
        super().do_GET()

    def log_message(self, *args):
        pass


def main():
    directory, SoundServer.log_file = sys.argv[1], sys.argv[2]
    handler = lambda *a, **k: SoundServer(*a, directory=directory, **k)
    socketserver.ThreadingTCPServer.allow_reuse_address = True
    socketserver.ThreadingTCPServer.daemon_threads = True
    with socketserver.ThreadingTCPServer(("127.0.0.1", 0), handler) as server:
        print(server.server_address[1], flush=True)
        server.serve_forever()


if __name__ == "__main__":
    main()
