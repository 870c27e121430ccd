#!/usr/bin/env python3
# Hours of mixed load on kx7 beside baresip under the same load in the same run, and the anonymous memory of
# both over time: calls that ring and are cancelled (SIPp straight to each phone, --rate a second), a call
# through the proxy every minute that each phone answers by itself and that lasts 15 s with RTP both ways,
# a web page a second (kx7's configuration pages, baresip's httpd module), registrations refreshed every
# minute at Kamailio as registrar and proxy (which passes kx7's own subscriptions on to an event server of
# this program), and a presence SUBSCRIBE to each phone every ten seconds by a subscriber of this program.
#
# Usage (as root): bench/soak_bench.py [--kx7 build/release/src/app/kx7] [--duration 7200] [--interval 600]
#                  [--warmup 1200] [--rate 5] [--limit 1.0] [--work-dir build] [--keep] [--heaptrack FILE]
# Runs in a network namespace of its own (loopback only); needs sipp, kamailio, baresip (with its httpd
# module) and unshare. Reads the anonymous memory (RssAnon of /proc/<pid>/status, KiB) of kx7 and of
# baresip every 10 s and prints it every --interval seconds, then for each the growth per minute after
# --warmup seconds and the load answered: the SIPp runs, the calls answered through the proxy, the pages,
# the registrations Kamailio took and the answers to the presence subscriptions. The growth is the
# Theil-Sen slope of the least sample of each --interval from then on (memory_trend.py), which neither what
# the load holds for a while nor an excursion of a few intervals moves; the least-squares slope of every
# sample is printed beside it. kx7's growth must stay under --limit KiB a minute. Every presence
# SUBSCRIBE sent to kx7 must get a final answer (kx7 serves no presence: 405); baresip's answers (none: it
# has no presence module loaded) are only printed. kx7 subscribes to its proxy's events only at a PBX of
# its own kind, so at Kamailio it does not (the event server's count says so). A call through the proxy
# that a phone does not answer within 10 s is cancelled and counted apart: kx7 answers a call by itself
# only on the line it shows, so one that arrives while a ring-and-cancel call rings on the other line only
# rings. With --heaptrack FILE, kx7 runs under heaptrack (its preload library and interpreter), whose
# record goes to FILE (gzip) for heaptrack_print or bench/heap_floor.py; the memory figures of such a run
# are heaptrack's as much as kx7's.
# It exits 2 with the reason when it cannot measure (a program missing, a phone or the proxy that does not
# start or ends, fewer than two whole intervals after the warm-up, no load answered), 1 when kx7 grew faster
# than the bound, a SIPp run failed, a page failed or a presence SUBSCRIBE to kx7 got no answer, and 0
# otherwise.
import argparse
import math
import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

from incoming_call_bench import CALLER, CannotMeasure, end_processes, missing_programs, outcome, \
    run_in_own_network, wait_udp_bound
from memory_trend import growth, least_squares

HERE = os.path.dirname(os.path.abspath(__file__))
KX7_SIP, BARESIP_SIP, PROXY_PORT, EVENTS_PORT, SUBSCRIBER_PORT = 5060, 5080, 5070, 5075, 5090
FIRST_CALLER_PORT, FIRST_MEDIA_PORT = 5100, 46000
KX7_WEB, BARESIP_WEB = 8080, 8000
# The users at the registrar: kx7, and baresip's account that registers and answers by itself (its
# second account, 2001, takes the ring-and-cancel calls and rings by hand).
USERS = {"kx7": "2001", "baresip": "2002"}
REFRESH_S = 60  # the shortest registration and subscription expiry the phone's settings allow
SUBSCRIBE_EVERY_S = 10
SAMPLE_EVERY_S = 10  # the memory of both is read this often; the growth is fitted to each interval's least
ANSWERED_EVERY_S, TALK_MS, ANSWER_WAIT_MS = 60, 15000, 10000
HEAPTRACK_PRELOAD = "/usr/lib/heaptrack/libheaptrack_preload.so"
HEAPTRACK_INTERPRET = "/usr/lib/heaptrack/libexec/heaptrack_interpret"

# Registrar and proxy: REGISTER saved; a new INVITE to the user's registered contact, any other new
# request (kx7's subscription to its PBX's events) to the event server; in-dialog requests along their
# Route. Every request it passes on is record-routed, so a dialog's requests keep to the proxy.
KAMAILIO = """#!KAMAILIO
debug=2
log_stderror=yes
children=1
listen=udp:127.0.0.1:@PROXY@
auto_aliases=no
mpath="/usr/lib/x86_64-linux-gnu/kamailio/modules/"
loadmodule "tm.so"
loadmodule "sl.so"
loadmodule "rr.so"
loadmodule "pv.so"
loadmodule "maxfwd.so"
loadmodule "textops.so"
loadmodule "siputils.so"
loadmodule "usrloc.so"
loadmodule "registrar.so"
loadmodule "xlog.so"
modparam("usrloc", "db_mode", 0)
modparam("registrar", "min_expires", 30)
request_route {
  if (!mf_process_maxfwd_header("10")) { sl_send_reply("483", "Too Many Hops"); exit; }
  if (has_totag()) {
    if (loose_route()) { t_relay(); exit; }
    if (is_method("ACK") && t_check_trans()) { t_relay(); }
    exit;
  }
  if (is_method("CANCEL")) {
    if (t_check_trans()) { t_relay(); }
    exit;
  }
  if (is_method("REGISTER")) {
    if (!save("location")) { sl_reply_error(); exit; }
    xlog("L_INFO", "registered $fU\\n");
    exit;
  }
  if (is_method("INVITE")) {
    if (!lookup("location")) { sl_send_reply("404", "Not Found"); exit; }
  } else {
    $du = "sip:127.0.0.1:@EVENTS@";
  }
  record_route();
  t_relay();
}
"""

# A call through the proxy to the user (-s), answered by the phone itself, 15 s of RTP from this end
# (a tone, PCMU), then BYE; one not answered within 10 s is cancelled.
ANSWERED = """<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="answered through the proxy">
  <send retrans="500">
    <![CDATA[

      INVITE sip:[service]@127.0.0.1:@PROXY@ SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-[pid]-[call_number]-answered
      From: "Alice" <sip:3001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:[service]@127.0.0.1:@PROXY@>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: <sip:3001@[local_ip]:[local_port]>
      Max-Forwards: 70
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=alice 53655765 2353687637 IN IP4 127.0.0.1
      s=-
      c=IN IP4 127.0.0.1
      t=0 0
      m=audio [media_port] RTP/AVP 0
      a=rtpmap:0 PCMU/8000

    ]]>
  </send>
  <recv response="100" optional="true" />
  <recv response="180" optional="true" timeout="@WAIT@" ontimeout="unanswered" />
  <recv response="200" rrs="true" timeout="@WAIT@" ontimeout="unanswered">
    <action>
      <ereg regexp="&lt;(sip:[^&gt;]*)&gt;" search_in="hdr" header="Contact:" assign_to="contact_all,contact" />
      <ereg regexp=".*" search_in="hdr" header="To:" check_it="true" assign_to="callee" />
    </action>
  </recv>
  <Reference variables="contact_all,callee" />
  <send>
    <![CDATA[

      ACK [$contact] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      [routes]
      From: "Alice" <sip:3001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <nop>
    <action>
      <exec rtp_stream="@TONE@,-1,0" />
    </action>
  </nop>
  <pause milliseconds="@TALK@" />
  <send retrans="500">
    <![CDATA[

      BYE [$contact] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      [routes]
      From: "Alice" <sip:3001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To:[$callee]
      Call-ID: [call_id]
      CSeq: 2 BYE
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="200" next="done" />
  <label id="unanswered" />
  <send>
    <![CDATA[

      CANCEL sip:[service]@127.0.0.1:@PROXY@ SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-[pid]-[call_number]-answered
      From: "Alice" <sip:3001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:[service]@127.0.0.1:@PROXY@>
      Call-ID: [call_id]
      CSeq: 1 CANCEL
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="200" />
  <recv response="487" />
  <send>
    <![CDATA[

      ACK sip:[service]@127.0.0.1:@PROXY@ SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-[pid]-[call_number]-answered
      From: "Alice" <sip:3001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <label id="done" />
</scenario>
"""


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


def ulaw_tone(path, seconds=1):
    """A 440 Hz tone, G.711 mu-law bytes (the stream SIPp plays into each answered call)."""
    def ulaw(sample):
        sign = 0x80 if sample < 0 else 0
        magnitude = min(abs(sample), 32635) + 132
        exponent = max(0, magnitude.bit_length() - 8)
        return ~(sign | (exponent << 4) | ((magnitude >> (exponent + 3)) & 0x0F)) & 0xFF
    with open(path, "wb") as f:
        f.write(bytes(ulaw(int(8000 * math.sin(2 * math.pi * 440 * n / 8000))) for n in range(8000 * seconds)))


class SipPeer:
    """A UDP SIP end point that answers every request but ACK with 200 OK (an event server, a notifier's
    peer), granting REFRESH_S seconds, and keeps the final answers it gets to the requests it sends."""

    def __init__(self, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", port))
        self.port = port
        self.stop = threading.Event()
        self.requests = {}  # method -> count received
        self.answered = {}  # the port a request went to -> {Call-ID: final status}
        self.sent = {}  # the port -> requests sent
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
                call = header(text, "Call-ID").split(":", 1)[-1].strip()
                if not status.startswith("1"):
                    with self.lock:
                        self.answered.setdefault(peer[1], {})[call] = status
                continue
            method = first.split(" ", 1)[0]
            with self.lock:
                self.requests[method] = self.requests.get(method, 0) + 1
            if method == "ACK":
                continue
            to = header(text, "To")
            if to and ";tag=" not in to:
                to += f";tag=soak{self.port}"
            lines = ["SIP/2.0 200 OK"] + [line for line in text.split("\r\n") if line.lower().startswith(
                ("via:", "v:", "record-route:"))]
            lines += [header(text, "From"), to, header(text, "Call-ID"), header(text, "CSeq")]
            if method == "SUBSCRIBE":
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
        with self.lock:
            self.sent[port] = self.sent.get(port, 0) + 1
        self.sock.sendto(request.encode(), ("127.0.0.1", port))

    def answers(self, port):
        """The final answers to the requests sent to the port: {status: count}, and how many got none."""
        with self.lock:
            statuses = list(self.answered.get(port, {}).values())
            sent = self.sent.get(port, 0)
        counts = {}
        for status in statuses:
            counts[status] = counts.get(status, 0) + 1
        return counts, sent - len(statuses)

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
        self.tone = os.path.join(self.work, "tone.ulaw")
        ulaw_tone(self.tone)
        self.procs = []
        self.heaptrack = None  # heaptrack's interpreter, which ends after kx7
        self.pages = {"kx7": [0, 0], "baresip": [0, 0]}  # answered, failed
        self.stop = threading.Event()

    def spawn(self, argv, name, cwd=None, env=None):
        out = open(os.path.join(self.work, name + ".out"), "w")
        p = subprocess.Popen(argv, cwd=cwd or self.work, stdin=subprocess.DEVNULL, stdout=out,
                             stderr=subprocess.STDOUT, env=env)
        self.procs.append(p)
        return p

    def start_proxy(self):
        with open(os.path.join(self.work, "kamailio.cfg"), "w") as f:
            f.write(KAMAILIO.replace("@PROXY@", str(PROXY_PORT)).replace("@EVENTS@", str(EVENTS_PORT)))
        proxy = self.spawn(["kamailio", "-f", os.path.join(self.work, "kamailio.cfg"), "-DD", "-E", "-Y", self.work,
                            "-m", "32", "-M", "4"], "kamailio")
        if not wait_udp_bound(PROXY_PORT, 10):
            raise CannotMeasure(f"kamailio did not start; see {self.work}/kamailio.out")
        return proxy

    def registrations(self):
        """The registrations Kamailio took, by user."""
        counts = {}
        with open(os.path.join(self.work, "kamailio.out"), errors="replace") as f:
            for line in f:
                if "registered " in line:
                    user = line.rsplit("registered ", 1)[1].strip()
                    counts[user] = counts.get(user, 0) + 1
        return counts

    def start_kx7(self):
        data = os.path.join(self.work, "data")
        os.mkdir(data, 0o700)
        with open(os.path.join(data, "QelWren.cfg"), "w") as f:
            f.write("[NET_CONFIG]\nUSE_DHCP=No\nIP_ADDR=127.0.0.1\nSUBNET_MASK=255.0.0.0\nDEFAULT_GATEWAY=127.0.0.1\n"
                    f"[SIP_CONFIG]\nDEVICE_ID={USERS['kx7']}\nPROXY_ADDR=127.0.0.1\nPROXY_PORT={PROXY_PORT}\n"
                    f"REGISTER_W_PROXY=Yes\nPHONE_SIP_PORT={KX7_SIP}\nREGISTRATION_EXPIRES={REFRESH_S}\n"
                    f"SUBSCRIPTION_EXPIRES={REFRESH_S}\n"
                    # The proxy's calls answered on the loudspeaker, hung up at once when the caller ends.
                    "[AUDIO_INFO]\nINT_CALL_ANSWER=1\nEXT_CALL_ANSWER=1\nINT_CALL_DISCONNECT=2\n"
                    "[KX7_CONFIG]\nSERIAL_NO=000000000000\n")
        env = None
        if self.args.heaptrack:
            fifo = os.path.join(self.work, "heaptrack.fifo")
            os.mkfifo(fifo)
            self.heaptrack = subprocess.Popen(f"{HEAPTRACK_INTERPRET} < {fifo} | gzip > {self.args.heaptrack}",
                                              shell=True, stdin=subprocess.DEVNULL, start_new_session=True)
            env = dict(os.environ, LD_PRELOAD=HEAPTRACK_PRELOAD, DUMP_HEAPTRACK_OUTPUT=fifo)
        kx7 = self.spawn([self.args.kx7, "-e", "-nfs", "-hif", "lo", "-hip", "127.0.0.1"], "kx7", cwd=data, env=env)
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
            f.write("<sip:2001@127.0.0.1>;regint=0;answermode=manual\n"
                    f"<sip:{USERS['baresip']}@127.0.0.1>;outbound=\"sip:127.0.0.1:{PROXY_PORT}\";"
                    f"regint={REFRESH_S};answermode=auto\n")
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
        """Calls that ring and are cancelled, straight to the phone's port."""
        log = os.path.join(self.work, f"sipp-{local}.log")
        return self.spawn(["sipp", "-sf", self.scenario, f"127.0.0.1:{port}", "-i", "127.0.0.1", "-p", str(local),
                           "-r", str(self.args.rate), "-m", str(count), "-l", str(max(10, self.args.rate * 40)),
                           "-timeout", f"{self.args.duration + 120}s", "-timeout_error", "-nostdin",
                           "-trace_stat", "-stf", log, "-fd", "60", "-trace_err"], f"sipp-{local}")

    def answered_calls(self, name, local, media):
        """A call through the proxy to the phone's user every minute, answered by the phone itself."""
        scenario = os.path.join(self.work, f"answered-{name}.xml")
        with open(scenario, "w") as f:
            f.write(ANSWERED.replace("@PROXY@", str(PROXY_PORT)).replace("@WAIT@", str(ANSWER_WAIT_MS))
                    .replace("@TALK@", str(TALK_MS)).replace("@TONE@", self.tone))
        count = max(1, self.args.duration // ANSWERED_EVERY_S)
        return self.spawn(["sipp", "-sf", scenario, f"127.0.0.1:{PROXY_PORT}", "-s", USERS[name], "-i", "127.0.0.1",
                           "-p", str(local), "-mp", str(media), "-r", "1", "-rp", str(ANSWERED_EVERY_S * 1000),
                           "-m", str(count), "-l", "1", "-timeout", f"{self.args.duration + 120}s",
                           "-timeout_error", "-nostdin", "-trace_counts", "-trace_err"], f"answered-{name}")

    def answered_counts(self, name, sipp):
        """(answered, cancelled unanswered) of the SIPp run of the calls through the proxy, from its counts."""
        path = os.path.join(self.work, f"answered-{name}_{sipp.pid}_counts.csv")
        try:
            with open(path) as f:
                rows = [line.rstrip("\n").split(";") for line in f if line.strip()]
        except OSError:
            return 0, 0
        names, last = rows[0], rows[-1]
        values = dict(zip(names, last))
        ok = [int(v) for k, v in values.items() if k.endswith("_BYE_Sent") or k.endswith("_BYE_Send")]
        cancelled = [int(v) for k, v in values.items() if k.endswith("_CANCEL_Sent") or k.endswith("_CANCEL_Send")]
        return (ok[0] if ok else 0), (cancelled[0] if cancelled else 0)

    def stop_all(self):
        self.stop.set()
        end_processes(self.procs)
        if self.heaptrack:
            try:
                self.heaptrack.wait(timeout=120)  # the rest of the record of kx7, which ended
            except subprocess.TimeoutExpired:  # kx7 never opened the pipe
                os.killpg(self.heaptrack.pid, signal.SIGKILL)
                self.heaptrack.wait()
            self.heaptrack = None

    def run(self):
        args = self.args
        events = SipPeer(EVENTS_PORT)
        subscriber = SipPeer(SUBSCRIBER_PORT)
        try:
            proxy = self.start_proxy()
            phones = {"kx7": self.start_kx7(), "baresip": self.start_baresip()}
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline and not all(u in self.registrations() for u in USERS.values()):
                time.sleep(0.2)
            if not all(u in self.registrations() for u in USERS.values()):
                raise CannotMeasure(f"the phones did not register; see {self.work}")
            time.sleep(5)  # the start-up's last screens and timers: calls are taken once it is over
            count = max(1, int(args.rate * args.duration))
            sipps = {"kx7": self.calls(KX7_SIP, FIRST_CALLER_PORT, count),
                     "baresip": self.calls(BARESIP_SIP, FIRST_CALLER_PORT + 1, count)}
            # Half a period of the ringing calls later: SIPp keeps each run's calls on its start's phase, so
            # the answered calls would otherwise arrive each time beside a ringing one (which a two-line phone
            # shows first; the answered call then rings as the second call, not answered by itself).
            time.sleep(0.5 / args.rate)
            sipps["kx7 answered"] = self.answered_calls("kx7", FIRST_CALLER_PORT + 2, FIRST_MEDIA_PORT)
            sipps["baresip answered"] = self.answered_calls("baresip", FIRST_CALLER_PORT + 3, FIRST_MEDIA_PORT + 100)
            loads = [threading.Thread(target=self.web_load, daemon=True),
                     threading.Thread(target=self.subscription_load, args=(subscriber,), daemon=True)]
            for t in loads:
                t.start()
            start = time.monotonic()
            samples = []  # (minutes, kx7 KiB, baresip KiB)
            print(f"{args.duration} s of load ({args.rate} ringing and cancelled calls/s, a call through the proxy "
                  f"answered every {ANSWERED_EVERY_S} s for {TALK_MS // 1000} s, a page/s, registrations and "
                  f"subscriptions every {REFRESH_S} s, a presence subscription to each phone every "
                  f"{SUBSCRIBE_EVERY_S} s); work folder {self.work}")
            print(f"{'minute':>7} {'kx7 RssAnon':>12} {'baresip RssAnon':>16}  (KiB)")
            # A sample every SAMPLE_EVERY_S, all of them in memory.csv; every --interval one is printed.
            printed = -1
            memory = open(os.path.join(self.work, "memory.csv"), "w")
            memory.write("minute,kx7 RssAnon KiB,baresip RssAnon KiB\n")
            for n in range(0, args.duration // SAMPLE_EVERY_S + 1):
                when = start + n * SAMPLE_EVERY_S
                while time.monotonic() < when:
                    time.sleep(min(1.0, when - time.monotonic()))
                    for name, p in list(phones.items()) + [("kamailio", proxy)]:
                        if p.poll() is not None:
                            raise CannotMeasure(f"{name} ended with {p.returncode}; see {self.work}")
                minutes = (time.monotonic() - start) / 60
                sample = (minutes, rss_anon_kib(phones["kx7"].pid), rss_anon_kib(phones["baresip"].pid))
                samples.append(sample)
                memory.write(f"{minutes:.3f},{sample[1]},{sample[2]}\n")
                memory.flush()
                if n * SAMPLE_EVERY_S // args.interval > printed:
                    printed = n * SAMPLE_EVERY_S // args.interval
                    print(f"{minutes:>7.1f} {sample[1]:>12} {sample[2]:>16}", flush=True)
            memory.close()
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
            time.sleep(1)  # the last subscriptions' answers
            answered = {name: self.answered_counts(name, sipps[name + " answered"]) for name in USERS}
            registered = self.registrations()
        finally:
            self.stop_all()
            events.close()
            subscriber.close()
        return self.report(samples, ended, answered, registered, events, subscriber)

    def report(self, samples, ended, answered, registered, events, subscriber):
        args = self.args
        start, window = args.warmup / 60, args.interval / 60
        failed = False
        print(f"\ngrowth after the first {start:g} minutes (Theil-Sen slope of the least sample of each {window:g} "
              f"minutes, one sample every {SAMPLE_EVERY_S} s; the least-squares slope of every sample beside it):")
        for column, name in ((1, "kx7"), (2, "baresip")):
            try:
                slope, lows = growth([(s[0], s[column]) for s in samples], start, window)
            except ValueError as e:
                raise CannotMeasure(f"{e}: a longer --duration or a shorter --interval is needed")
            fitted = least_squares([(s[0], s[column]) for s in samples if s[0] >= start])
            bound = f"  (bound {args.limit:g})" if name == "kx7" else "  (baseline)"
            print(f"  {name:>8} {slope:+8.2f} KiB/min  (least squares {fitted:+.2f}){bound}")
            print(f"  {'':>8} floors (KiB) from minute {start:g}: {' '.join(str(v) for _, v in lows)}")
            if name == "kx7" and slope >= args.limit:
                print(f"  kx7 grew {slope:.2f} KiB a minute: over the bound")
                failed = True
        print("\nload answered:")
        for name, port in (("kx7", KX7_SIP), ("baresip", BARESIP_SIP)):
            ok, bad = self.pages[name]
            took, unanswered = answered[name]
            statuses, silent = subscriber.answers(port)
            sipp = {key: "ok" if code == 0 else f"exit {code}" for key, code in ended.items()}
            print(f"  {name:>8} ringing calls: sipp {sipp[name]}; through the proxy: sipp {sipp[name + ' answered']}, "
                  f"{took} answered, {unanswered} not answered in {ANSWER_WAIT_MS // 1000} s; pages {ok} answered, "
                  f"{bad} failed; registrations {registered.get(USERS[name], 0)}; presence subscriptions: "
                  f"{statuses or 'no answer'}, {silent} unanswered")
            if ok == 0:
                raise CannotMeasure(f"no web page of {name} was answered")
            if took == 0:
                raise CannotMeasure(f"no call through the proxy was answered by {name}")
            failed |= ended[name] != 0 or ended[name + " answered"] != 0 or bad > 0
            if name == "kx7" and silent > 0:
                print(f"  kx7 left {silent} presence subscriptions without an answer")
                failed = True
        print(f"  kx7's own subscriptions at the event server: {events.requests}")
        return outcome(self.work, args.keep, "the run failed" if failed else None)


def main():
    parser = argparse.ArgumentParser(description="Hours of mixed load on kx7 beside baresip, memory over time")
    parser.add_argument("--kx7", default=os.path.join(HERE, "..", "build", "release", "src", "app", "kx7"))
    parser.add_argument("--duration", type=int, default=7200, help="seconds of load")
    parser.add_argument("--interval", type=int, default=600, help="seconds between two memory figures printed")
    parser.add_argument("--warmup", type=int, default=1200, help="seconds before the growth is measured")
    parser.add_argument("--rate", type=int, default=5, help="ringing and cancelled calls a second to each phone")
    parser.add_argument("--limit", type=float, default=1.0, help="kx7's largest growth, KiB a minute")
    parser.add_argument("--work-dir", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--heaptrack", metavar="FILE", help="kx7 under heaptrack, its raw record written to FILE")
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.kx7 = os.path.abspath(args.kx7)
    args.work_dir = os.path.abspath(args.work_dir)
    if args.heaptrack:
        args.heaptrack = os.path.abspath(args.heaptrack)
    if args.interval < SAMPLE_EVERY_S or args.duration < args.interval or args.rate <= 0:
        print(f"soak_bench: --duration must be at least one --interval, --interval at least {SAMPLE_EVERY_S} and "
              "--rate above 0",
              file=sys.stderr)
        sys.exit(2)
    missing = missing_programs(args.kx7, ("sipp", "kamailio", "baresip", "unshare", "ip"))
    if args.heaptrack:
        missing += [p for p in (HEAPTRACK_PRELOAD, HEAPTRACK_INTERPRET) if not os.path.exists(p)]
    if missing:
        print(f"soak_bench: cannot measure: missing {', '.join(missing)}", file=sys.stderr)
        sys.exit(2)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(2))
    run_in_own_network(args, Soak, "soak_bench", __file__)


if __name__ == "__main__":
    main()
