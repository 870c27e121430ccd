#!/usr/bin/env python3
# Hours of mixed load on kx7 beside baresip under the same load in the same run, and the anonymous memory of
# both over time: calls that ring and are cancelled (SIPp, --rate a second), a web page a second (kx7's
# configuration pages, baresip's httpd module), registrations refreshed every minute at a registrar of this
# program (which also answers kx7's own subscriptions), and a subscription made to each phone every ten
# seconds by a subscriber of this program.
#
# Usage (as root): bench/soak_bench.py [--kx7 build/release/src/app/kx7] [--duration 7200] [--interval 600]
#                  [--warmup 1200] [--rate 5] [--limit 1.0] [--work-dir build] [--keep]
# Runs in a network namespace of its own (loopback only); needs sipp, baresip (with its httpd module) and
# unshare. Prints every --interval seconds the anonymous memory (RssAnon of /proc/<pid>/status,
# KiB) of kx7 and of baresip, then for each the growth per minute after --warmup seconds (the least-squares
# slope of the samples from then on) and the calls, pages and subscriptions answered. kx7's growth must stay
# under --limit KiB a minute. It exits 2 with the reason when it cannot measure (a program missing, a phone
# that does not start or ends, fewer than two samples after the warm-up, no load answered), 1 when kx7
# grew faster than the bound or failed calls, pages or subscriptions, and 0 otherwise.
import argparse
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

from incoming_call_bench import CALLER, CannotMeasure, end_processes, run_in_own_network, wait_udp_bound

HERE = os.path.dirname(os.path.abspath(__file__))
KX7_SIP, BARESIP_SIP, REGISTRAR_PORT, SUBSCRIBER_PORT, FIRST_CALLER_PORT = 5060, 5080, 5070, 5090, 5100
KX7_WEB, BARESIP_WEB = 8080, 8000
REFRESH_S = 60  # the shortest registration and subscription expiry the phone's settings allow
SUBSCRIBE_EVERY_S = 10


def rss_anon_kib(pid):
    """The process's anonymous resident memory (heap, stacks, anonymous maps), KiB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("RssAnon:"):
                return int(line.split()[1])
    raise CannotMeasure(f"no RssAnon for process {pid}")


def header(message, name):
    """The first header of that name (or its compact form) of a SIP message, as a whole line; empty if none."""
    names = {name.lower()} | ({"v"} if name == "Via" else {"f"} if name == "From" else {"t"} if name == "To"
                              else {"i"} if name == "Call-ID" else set())
    for line in message.split("\r\n")[1:]:
        if not line:
            break
        key = line.split(":", 1)[0].strip().lower()
        if key in names:
            return line
    return ""


class SipPeer:
    """A UDP SIP end point that answers every request but ACK with 200 OK (a registrar, a notifier's peer),
    granting REFRESH_S seconds, and counts the answers it gets to the requests it sends."""

    def __init__(self, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", port))
        self.port = port
        self.stop = threading.Event()
        self.requests = {}  # method -> count received
        self.answers = {}  # "<final status> from <port>" of the answers to what this peer sent -> count
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self.serve, name=f"sip-{port}", daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stop.is_set():
            ready, _, _ = select.select([self.sock], [], [], 0.5)
            if not ready:
                continue
            data, peer = self.sock.recvfrom(65535)
            text = data.decode("utf-8", "replace")
            first = text.split("\r\n", 1)[0]
            if first.startswith("SIP/2.0 "):
                status = first.split()[1]
                if not status.startswith("1"):
                    key = f"{status} from {peer[1]}"
                    with self.lock:
                        self.answers[key] = self.answers.get(key, 0) + 1
                continue
            method = first.split(" ", 1)[0]
            with self.lock:
                self.requests[method] = self.requests.get(method, 0) + 1
            if method == "ACK":
                continue
            to = header(text, "To")
            if to and ";tag=" not in to:
                to += f";tag=soak{self.port}"
            lines = ["SIP/2.0 200 OK", header(text, "Via"), header(text, "From"), to, header(text, "Call-ID"),
                     header(text, "CSeq")]
            if method == "REGISTER":
                lines += [header(text, "Contact"), f"Expires: {REFRESH_S}"]
            elif method == "SUBSCRIBE":
                lines += [f"Contact: <sip:soak@127.0.0.1:{self.port}>", f"Expires: {REFRESH_S}"]
            lines.append("Content-Length: 0")
            self.sock.sendto(("\r\n".join(line for line in lines if line) + "\r\n\r\n").encode(), peer)

    def subscribe(self, port, number):
        """A SUBSCRIBE for the presence of the phone's user, a new dialog each time."""
        request = (f"SUBSCRIBE sip:2001@127.0.0.1:{port} SIP/2.0\r\n"
                   f"Via: SIP/2.0/UDP 127.0.0.1:{self.port};branch=z9hG4bK-soak-{port}-{number}\r\n"
                   f"From: <sip:watcher@127.0.0.1:{self.port}>;tag=w{number}\r\n"
                   f"To: <sip:2001@127.0.0.1:{port}>\r\n"
                   f"Call-ID: soak-{port}-{number}@127.0.0.1\r\nCSeq: 1 SUBSCRIBE\r\n"
                   f"Contact: <sip:watcher@127.0.0.1:{self.port}>\r\nEvent: presence\r\n"
                   f"Expires: {REFRESH_S}\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n")
        self.sock.sendto(request.encode(), ("127.0.0.1", port))

    def close(self):
        self.stop.set()
        self.thread.join()
        self.sock.close()


class Soak:
    def __init__(self, args):
        self.args = args
        os.makedirs(args.work_dir, exist_ok=True)
        self.work = tempfile.mkdtemp(prefix="kx7_soak_", dir=args.work_dir)
        self.scenario = os.path.join(self.work, "caller.xml")
        with open(self.scenario, "w") as f:
            f.write(CALLER)
        self.procs = []
        self.pages = {"kx7": [0, 0], "baresip": [0, 0]}  # answered, failed
        self.stop = threading.Event()

    def spawn(self, argv, name, cwd=None):
        out = open(os.path.join(self.work, name + ".out"), "w")
        p = subprocess.Popen(argv, cwd=cwd or self.work, stdin=subprocess.DEVNULL, stdout=out,
                             stderr=subprocess.STDOUT)
        self.procs.append(p)
        return p

    def start_kx7(self):
        data = os.path.join(self.work, "data")
        os.mkdir(data, 0o700)
        with open(os.path.join(data, "QelWren.cfg"), "w") as f:
            f.write("[NET_CONFIG]\nUSE_DHCP=No\nIP_ADDR=127.0.0.1\nSUBNET_MASK=255.0.0.0\nDEFAULT_GATEWAY=127.0.0.1\n"
                    f"[SIP_CONFIG]\nDEVICE_ID=2001\nPROXY_ADDR=127.0.0.1\nPROXY_PORT={REGISTRAR_PORT}\n"
                    f"REGISTER_W_PROXY=Yes\nPHONE_SIP_PORT={KX7_SIP}\nREGISTRATION_EXPIRES={REFRESH_S}\n"
                    f"SUBSCRIPTION_EXPIRES={REFRESH_S}\n[KX7_CONFIG]\nSERIAL_NO=000000000000\n")
        kx7 = self.spawn([self.args.kx7, "-e", "-nfs", "-hif", "lo", "-hip", "127.0.0.1"], "kx7", cwd=data)
        if not wait_udp_bound(KX7_SIP, 60):
            raise CannotMeasure(f"kx7 did not start; see {self.work}/kx7.out")
        return kx7

    def start_baresip(self):
        folder = os.path.join(self.work, "baresip")
        os.mkdir(folder)
        with open(os.path.join(folder, "config"), "w") as f:
            f.write(f"poll_method epoll\nnet_interface 127.0.0.1\nsip_listen 127.0.0.1:{BARESIP_SIP}\n"
                    f"http_listen 127.0.0.1:{BARESIP_WEB}\n"
                    "audio_player aubridge,nil\naudio_source aubridge,nil\naudio_alert aubridge,nil\n"
                    "module_path /usr/lib/baresip/modules\nmodule g711.so\nmodule aubridge.so\n"
                    "module_app account.so\nmodule_app httpd.so\n")
        with open(os.path.join(folder, "accounts"), "w") as f:
            f.write(f"<sip:2001@127.0.0.1>;outbound=\"sip:127.0.0.1:{REGISTRAR_PORT}\";"
                    f"regint={REFRESH_S};answermode=manual\n")
        baresip = self.spawn(["baresip", "-4", "-f", folder], "baresip")
        if not wait_udp_bound(BARESIP_SIP, 10):
            raise CannotMeasure(f"baresip did not start; see {self.work}/baresip.out")
        return baresip

    def web_load(self):
        """A page of each phone's web server a second."""
        urls = {"kx7": f"http://127.0.0.1:{KX7_WEB}/", "baresip": f"http://127.0.0.1:{BARESIP_WEB}/"}
        while not self.stop.wait(1.0):
            for name, url in urls.items():
                try:
                    with urllib.request.urlopen(url, timeout=5) as answer:
                        answer.read()
                    self.pages[name][0] += 1
                except urllib.error.HTTPError as answer:  # answered all the same (baresip has no page at /)
                    answer.read()
                    self.pages[name][0] += 1
                except Exception:  # no answer: a failed page
                    self.pages[name][1] += 1

    def subscription_load(self, subscriber):
        number = 0
        while not self.stop.wait(SUBSCRIBE_EVERY_S):
            number += 1
            for port in (KX7_SIP, BARESIP_SIP):
                subscriber.subscribe(port, number)

    def calls(self, port, local, count):
        log = os.path.join(self.work, f"sipp-{local}.log")
        return self.spawn(["sipp", "-sf", self.scenario, f"127.0.0.1:{port}", "-i", "127.0.0.1", "-p", str(local),
                           "-r", str(self.args.rate), "-m", str(count), "-l", str(max(10, self.args.rate * 40)),
                           "-timeout", f"{self.args.duration + 120}s", "-timeout_error", "-nostdin",
                           "-trace_stat", "-stf", log, "-fd", "60", "-trace_err"], f"sipp-{local}")

    def stop_all(self):
        self.stop.set()
        end_processes(self.procs)

    def run(self):
        args = self.args
        registrar = SipPeer(REGISTRAR_PORT)
        subscriber = SipPeer(SUBSCRIBER_PORT)
        try:
            phones = {"kx7": self.start_kx7(), "baresip": self.start_baresip()}
            deadline = time.monotonic() + 120
            while registrar.requests.get("REGISTER", 0) < 2 and time.monotonic() < deadline:
                time.sleep(0.2)
            if registrar.requests.get("REGISTER", 0) < 2:
                raise CannotMeasure(f"the phones did not register; see {self.work}")
            time.sleep(5)  # the start-up's last screens and timers: calls are taken once it is over
            count = max(1, int(args.rate * args.duration))
            sipps = {"kx7": self.calls(KX7_SIP, FIRST_CALLER_PORT, count),
                     "baresip": self.calls(BARESIP_SIP, FIRST_CALLER_PORT + 1, count)}
            loads = [threading.Thread(target=self.web_load, daemon=True),
                     threading.Thread(target=self.subscription_load, args=(subscriber,), daemon=True)]
            for t in loads:
                t.start()
            start = time.monotonic()
            samples = []  # (minutes, kx7 KiB, baresip KiB)
            print(f"{args.duration} s of load ({args.rate} calls/s, a page/s, registrations and subscriptions "
                  f"every {REFRESH_S} s, a subscription to each phone every {SUBSCRIBE_EVERY_S} s); work folder "
                  f"{self.work}")
            print(f"{'minute':>7} {'kx7 RssAnon':>12} {'baresip RssAnon':>16}  (KiB)")
            for n in range(0, args.duration // args.interval + 1):
                when = start + n * args.interval
                while time.monotonic() < when:
                    time.sleep(min(1.0, when - time.monotonic()))
                    for name, p in phones.items():
                        if p.poll() is not None:
                            raise CannotMeasure(f"{name} ended with {p.returncode}; see {self.work}")
                minutes = (time.monotonic() - start) / 60
                sample = (minutes, rss_anon_kib(phones["kx7"].pid), rss_anon_kib(phones["baresip"].pid))
                samples.append(sample)
                print(f"{minutes:>7.1f} {sample[1]:>12} {sample[2]:>16}", flush=True)
            self.stop.set()
            for t in loads:
                t.join()
            ended = {}
            for name, p in sipps.items():
                try:
                    ended[name] = p.wait(timeout=120)
                except subprocess.TimeoutExpired:
                    p.terminate()
                    ended[name] = p.wait()
        finally:
            self.stop_all()
            registrar.close()
            subscriber.close()
        return self.report(samples, ended, registrar, subscriber)

    def report(self, samples, ended, registrar, subscriber):
        args = self.args
        late = [s for s in samples if s[0] * 60 >= args.warmup - 1]
        if len(late) < 2:
            raise CannotMeasure(f"fewer than two samples after the warm-up of {args.warmup} s: a longer "
                                "--duration or a shorter --interval is needed")
        failed = False
        print(f"\ngrowth after the first {args.warmup / 60:g} minutes (least-squares slope of {len(late)} samples):")
        for column, name in ((1, "kx7"), (2, "baresip")):
            xs, ys = [s[0] for s in late], [s[column] for s in late]
            mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
            slope = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
            bound = f"  (bound {args.limit:g})" if name == "kx7" else "  (baseline)"
            print(f"  {name:>8} {slope:+8.2f} KiB/min  {ys[-1] - ys[0]:+6d} KiB from minute {xs[0]:.1f} to "
                  f"{xs[-1]:.1f}{bound}")
            if name == "kx7" and slope >= args.limit:
                print(f"  kx7 grew {slope:.2f} KiB a minute: over the bound")
                failed = True
        print("\nload answered:")
        for name in ("kx7", "baresip"):
            ok, bad = self.pages[name]
            print(f"  {name:>8} calls: sipp {'ok' if ended[name] == 0 else 'exit ' + str(ended[name])}; pages {ok} "
                  f"answered, {bad} failed")
            if ok == 0:
                raise CannotMeasure(f"no web page of {name} was answered")
            failed |= ended[name] != 0 or bad > 0
        print(f"  registrar: {registrar.requests}; subscriber's answers: {subscriber.answers}")
        if failed:
            print(f"see {self.work}")
            return 1
        if not args.keep:
            shutil.rmtree(self.work, ignore_errors=True)
        return 0


def main():
    parser = argparse.ArgumentParser(description="Hours of mixed load on kx7 beside baresip, memory over time")
    parser.add_argument("--kx7", default=os.path.join(HERE, "..", "build", "release", "src", "app", "kx7"))
    parser.add_argument("--duration", type=int, default=7200, help="seconds of load")
    parser.add_argument("--interval", type=int, default=600, help="seconds between two memory samples")
    parser.add_argument("--warmup", type=int, default=1200, help="seconds before the growth is measured")
    parser.add_argument("--rate", type=int, default=5, help="calls a second to each phone")
    parser.add_argument("--limit", type=float, default=1.0, help="kx7's largest growth, KiB a minute")
    parser.add_argument("--work-dir", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.kx7 = os.path.abspath(args.kx7)
    args.work_dir = os.path.abspath(args.work_dir)
    if args.interval <= 0 or args.duration < args.interval or args.rate <= 0:
        print("soak_bench: --duration must be at least one --interval, and --interval and --rate above 0",
              file=sys.stderr)
        sys.exit(2)
    missing = [p for p in ("sipp", "baresip", "unshare", "ip") if shutil.which(p) is None]
    if not os.access(args.kx7, os.X_OK):
        missing.insert(0, args.kx7)
    if missing:
        print(f"soak_bench: cannot measure: missing {', '.join(missing)}", file=sys.stderr)
        sys.exit(2)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(2))
    run_in_own_network(args, Soak, "soak_bench", __file__)


if __name__ == "__main__":
    main()
