#!/usr/bin/env python3
"""HTTP peers of the HTTP client tests, on loopback at a free port that is printed first.

server DIR      python's http.server on DIR; /status/NNN answers with that status.
proxy LOGFILE   an HTTP proxy: forwards each GET of an absolute URL and appends its request
                line and header lines to LOGFILE.
"""
import http.server
import socketserver
import sys
import urllib.error
import urllib.request


class StatusServer(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        if self.path.startswith("/status/"):
            code = int(self.path[len("/status/"):])
            self.send_response(code)
            self.send_header("Content-Type", "text/plain")
            self.end_headers()
            self.wfile.write(b"status %d\n" % code)
            return
        super().do_GET()

    def log_message(self, *args):
        pass


class Proxy(http.server.BaseHTTPRequestHandler):
    log_file = None

    def do_GET(self):
        with open(Proxy.log_file, "a") as log:
            log.write(self.requestline + "\r\n")
            for name, value in self.headers.items():
                log.write("%s: %s\r\n" % (name, value))
            log.write("\r\n")
        if not self.path.startswith("http://"):
            self.send_error(502, "Unsupported scheme")
            return
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        try:
            with opener.open(self.path, timeout=10) as reply:
                code, body = reply.status, reply.read()
        except urllib.error.HTTPError as e:
            code, body = e.code, e.read()
        except OSError:
            self.send_error(502, "Bad Gateway")
            return
        self.send_response(code)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    mode, arg = sys.argv[1], sys.argv[2]
    if mode == "server":
        handler = lambda *a, **k: StatusServer(*a, directory=arg, **k)
    else:
        Proxy.log_file = arg
        handler = Proxy
    socketserver.TCPServer.allow_reuse_address = True
    with socketserver.ThreadingTCPServer(("127.0.0.1", 0), handler) as server:
        print(server.server_address[1], flush=True)
        server.serve_forever()


if __name__ == "__main__":
    main()
