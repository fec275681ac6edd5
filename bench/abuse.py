#!/usr/bin/env python3
"""Every known abuse of the development collector at once, with the record
load going, and whether legitimate clients still get through.

    bench/abuse.py [BUILD_DIR] [--seconds N] [--full] [--max-memory-mib M]
                   [--ceiling-mib C] [--descriptors D] [--skip NAME,...] [--no-memory-check]

One collector, started with a descriptor limit of D (1024 unless told), on
loopback. For N seconds (60 unless told), all at once:
  - the record load: 8 TgLog clients, and Valve streams one after another,
    begun a second before the rest;
  - TgLog records with a message of 4,000,000 bytes of \\x01, 20 at a time;
  - 1,000 TgLog records, each with one distinct field name of 1,000,000 bytes;
  - a Modify loop, each call adding a field;
  - clients looping on GET /api/records?limit=2000, each reading the answer;
  - GET /api/live?after=0 streams that never read;
  - slowloris page connections, one header line every 4 s;
  - header floods: one request of up to 10,000,000 header lines after another;
  - 1,100 gRPC connections that send the start of HTTP/2 (the preface and a
    SETTINGS frame) and nothing more, each opened again once it is closed.
Meanwhile, as a user would: a GET /api/status every second (5 s allowed)
and a field-updater run every 2 s (60 s allowed).

With --full, the page's abuses come in the numbers that took the collector
down before (16 record loops, 16 streams, 4 header floods; the large
messages again and again); without it, one of each, and the large messages
once, for a collector whose page answers and streams are not bounded yet:
those alone take gigabytes. Whatever the form, the collector's resident
memory is watched every 0.1 s, and once it passes C MiB (3072 unless told)
the page's abuses stop, so that a run never takes the machine; record loops
also wait while it is above half of that.

Reported: the collector's peak resident memory (VmHWM), the share of status
requests and field-updater runs that got through, the record load's rates
and what each abuse did. Checks: every field-updater run passes; with
--full also every status request, the peak under M MiB (768 unless told: the history's
256 MiB and 512 MiB for everything else;
not judged with --no-memory-check, for sanitized builds), the ceiling never
reached, and status 0 after SIGTERM. Exit status 0 when they hold, 1
otherwise, 77 when the descriptors that the run needs cannot be had.
"""

import argparse
import json
import os
import re
import resource
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + b"\x00\x00\x00\x04\x00\x00\x00\x00\x00"

# The exit status of a run that cannot be made here (CTest's SKIP_RETURN_CODE).
SKIPPED = 77

GO_SOURCE = "package main\n\ntype InfoAbuse struct {\n\tUser string\n\tCount int\n}\n"


def status_kib(pid, key):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Abuse:
    def __init__(self, options):
        self.o = options
        self.build = os.path.abspath(options.build)
        self.dir = tempfile.mkdtemp(prefix="fu-abuse-")
        self.catalogue = os.path.join(self.dir, "catalogue.json")
        with open(self.catalogue, "w") as f:
            json.dump({"keyrequest": "String", "ctxorderid": "String", "ctxretries": "Int",
                       "ctxratio": "Float32", "ctxpaid": "Bool"}, f)
        self.go_file = os.path.join(self.dir, "main.go")
        with open(self.go_file, "w") as f:
            f.write(GO_SOURCE)
        self.err_path = os.path.join(self.dir, "err")
        self.lock = threading.Lock()
        self.stop = threading.Event()       # the end of the run
        self.page_stop = threading.Event()  # the ceiling was passed
        self.failures = []
        self.figures = {}
        self.page_sockets = []  # closed when the page's abuses stop
        self.rss = []
        self.ceiling_at = None
        full = options.full
        self.records_clients = 16 if full else 1
        self.live_streams = 16 if full else 1
        self.slow_connections = 16
        self.header_floods = 4 if full else 1
        self.preface_connections = 1100
        self.huge_again = full

    def count(self, name, amount=1):
        with self.lock:
            self.figures[name] = self.figures.get(name, 0) + amount

    def fail(self, text):
        with self.lock:
            self.failures.append(text)
        print("abuse: FAILED: " + text, flush=True)

    def client(self, *args):
        return [os.path.join(self.build, "load-client"), "--host", self.address, *args]

    def run_client(self, name, args, timeout):
        try:
            done = subprocess.run(self.client(*args), capture_output=True, text=True,
                                  timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        if done.returncode != 0 and not self.stop.is_set():
            print("abuse: %s: status %d: %s" % (name, done.returncode, done.stderr.strip()[:200]),
                  flush=True)
        return done

    def remaining(self):
        return max(1.0, self.end - time.time())

    def page_connection(self, rcvbuf=None):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        s.settimeout(10)
        s.connect(("127.0.0.1", self.page_port))
        with self.lock:
            self.page_sockets.append(s)
        return s

    def page_abuse_allowed(self):
        return not self.stop.is_set() and not self.page_stop.is_set()

    # ---- the load and the gRPC abuses ----

    def tglog(self):
        done = self.run_client("tglog", ["tglog", "--clients", "8", "--seconds",
                                         str(self.o.seconds)], self.o.seconds + 120)
        match = done and re.search(r"(\d+) records from 8 clients in [\d.]+ s: (\d+) records/s",
                                   done.stdout)
        if match:
            self.figures["tglog"] = "%s records, %s a second" % match.groups()
        else:
            self.figures["tglog"] = "failed: " + (done.stderr.strip()[:200] if done else "hung")

    def valve(self):
        while not self.stop.is_set():
            done = self.run_client("valve", ["valve", "--seconds", str(min(5, self.remaining()))],
                                   self.remaining() + 60)
            match = done and re.search(r"valve: (\d+) records", done.stdout)
            if match:
                self.count("valve records", int(match.group(1)))
                self.count("valve streams")
            else:
                time.sleep(0.5)

    def huge_messages(self):
        while not self.stop.is_set():
            done = self.run_client("huge messages", ["huge", "--records", "20",
                                                     "--message-bytes", "4000000"],
                                   self.remaining() + 60)
            if done and done.returncode == 0:
                self.count("huge messages", 20)
            if not self.huge_again:
                return
            self.stop.wait(1)

    def long_names(self):
        done = self.run_client("long names", ["huge", "--records", "1000", "--name-bytes",
                                              "1000000"], self.remaining() + 120)
        if done and done.returncode == 0:
            self.count("long-name records", 1000)

    def modify_loop(self):
        try:
            loop = subprocess.Popen(self.client("modify", "--calls", "1000000", "--fresh",
                                                "ctxabuse=String"),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except OSError as e:
            self.fail("modify loop: %s" % e)
            return
        self.stop.wait()
        loop.terminate()
        loop.wait(30)

    def preface_flood(self):
        # Kept at their number: each closed by the collector is opened again,
        # at most that many a second.
        held = []
        opened = 0
        while not self.stop.is_set():
            second = time.time()
            alive = []
            for s in held:
                try:
                    if s.recv(65536) == b"":
                        s.close()
                        continue
                except BlockingIOError:
                    pass
                except OSError:
                    s.close()
                    continue
                alive.append(s)
            held = alive
            while len(held) < self.preface_connections and not self.stop.is_set():
                try:
                    s = socket.create_connection(("127.0.0.1", self.grpc_port), timeout=2)
                    s.sendall(PREFACE)
                    s.setblocking(False)
                except OSError:
                    break
                held.append(s)
                opened += 1
            self.figures["preface connections opened"] = opened
            self.figures["preface connections open"] = len(held)
            self.stop.wait(max(0.0, 1 - (time.time() - second)))
        for s in held:
            s.close()

    # ---- the page's abuses ----

    def records_loop(self, index):
        self.stop.wait(index * 0.5)  # one after another
        while self.page_abuse_allowed():
            if status_kib(self.pid, "VmRSS") > self.o.ceiling_mib * 512:
                self.stop.wait(0.2)
                continue
            try:
                s = self.page_connection()
                s.settimeout(30)
                s.sendall(b"GET /api/records?limit=2000 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          b"Connection: close\r\n\r\n")
                while self.page_abuse_allowed():
                    chunk = s.recv(1 << 20)
                    if not chunk:
                        break
                    self.count("records answer bytes", len(chunk))
                s.close()
                self.count("records requests")
            except OSError:
                self.count("records requests failed")
                self.stop.wait(0.2)

    def live_stream(self):
        try:
            s = self.page_connection(rcvbuf=4096)
            s.sendall(b"GET /api/live?after=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            self.count("live streams opened")
        except OSError:
            self.count("live streams refused")

    def slowloris(self, index):
        try:
            s = self.page_connection()
            s.sendall(b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            self.count("slow connections opened")
            line = 0
            while self.page_abuse_allowed():
                self.stop.wait(4)
                line += 1
                s.sendall(b"X-Slow-%d: %d\r\n" % (index, line))
            self.count("slow header lines", line)
        except OSError:
            self.count("slow connections closed by the collector")

    def header_flood(self):
        block = b"X-Flood: 1\r\n" * 5000
        while self.page_abuse_allowed():
            try:
                s = self.page_connection()
                s.sendall(b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n")
                lines = 0
                while lines < 10_000_000 and self.page_abuse_allowed():
                    s.sendall(block)
                    lines += 5000
                self.count("flood header lines", lines)
                s.close()
            except OSError:
                self.count("floods cut by the collector")
                self.stop.wait(0.2)

    # ---- the legitimate clients ----

    def status_probe(self):
        while not self.stop.is_set():
            start = time.time()
            ok = False
            try:
                s = socket.create_connection(("127.0.0.1", self.page_port), timeout=5)
                s.settimeout(max(0.1, 5 - (time.time() - start)))
                s.sendall(b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          b"Connection: close\r\n\r\n")
                answer = b""
                while len(answer) < 1 << 16:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    answer += chunk
                s.close()
                ok = answer.startswith(b"HTTP/1.1 200") and b'"first"' in answer
            except OSError:
                pass
            took = time.time() - start
            self.count("status requests")
            if ok:
                self.count("status requests through")
                with self.lock:
                    self.figures["slowest status"] = max(self.figures.get("slowest status", 0),
                                                         took)
            self.stop.wait(max(0.0, 1 - took))

    def field_updater(self):
        while not self.stop.is_set():
            try:
                done = subprocess.run([os.path.join(self.build, "field-updater"), "-host",
                                       self.address, self.go_file],
                                      capture_output=True, text=True, timeout=60)
                status, err = done.returncode, done.stderr.strip()
            except subprocess.TimeoutExpired:
                status, err = -1, "no end within 60 s"
            self.count("field-updater runs")
            if status == 0:
                self.count("field-updater runs passed")
            else:
                self.fail("a field-updater run: status %d: %s" % (status, err[:300]))
            self.stop.wait(2)

    # ---- the watch ----

    def watch(self, start):
        next_report = start + 5
        while not self.stop.is_set():
            kib = status_kib(self.pid, "VmRSS")
            self.rss.append(kib)
            if kib > self.o.ceiling_mib * 1024 and not self.page_stop.is_set():
                self.ceiling_at = time.time() - start
                self.page_stop.set()
                with self.lock:
                    for s in self.page_sockets:
                        try:
                            s.close()
                        except OSError:
                            pass
                print("abuse: %.1f s: resident memory %d KiB passed the ceiling of %d MiB: "
                      "the page's abuses stop" % (self.ceiling_at, kib, self.o.ceiling_mib),
                      flush=True)
            if time.time() >= next_report:
                print("abuse: %3.0f s: resident memory %d KiB, peak %d KiB" %
                      (time.time() - start, kib, status_kib(self.pid, "VmHWM")), flush=True)
                next_report += 5
            self.stop.wait(0.1)

    # ---- the run ----

    def run(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        needed = self.preface_connections + 512
        if hard != resource.RLIM_INFINITY and hard < needed:
            print("abuse: skipped: %d descriptors needed, the hard limit is %d" % (needed, hard))
            return SKIPPED
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, needed), hard))

        err = open(self.err_path, "w")
        collector = subprocess.Popen(
            ["/usr/bin/prlimit", "--nofile=%d" % self.o.descriptors, "--",
             os.path.join(self.build, "sorrelin-devcollector"), "--listen", "127.0.0.1:0",
             "--catalogue", self.catalogue],
            stdout=subprocess.PIPE, stderr=err, stdin=subprocess.DEVNULL)
        self.pid = collector.pid
        self.address = collector.stdout.readline().decode().strip()
        if not self.address:
            collector.kill()
            sys.exit("abuse: the collector did not start: " + open(self.err_path).read())
        # Its record lines are read and dropped, as fast as they come.
        def drain():
            while collector.stdout.read1(1 << 20):
                pass
        threading.Thread(target=drain, daemon=True).start()
        self.grpc_port = int(self.address.rsplit(":", 1)[1])
        url = None
        deadline = time.time() + 20
        while url is None and time.time() < deadline:
            match = re.search(r"page on http://127\.0\.0\.1:(\d+)/", open(self.err_path).read())
            url = match and int(match.group(1))
            if url is None:
                time.sleep(0.05)
        if url is None:
            collector.kill()
            sys.exit("abuse: the page did not start")
        self.page_port = url
        print("abuse: collector %s (descriptor limit %d), page port %d, %d s, %s form" %
              (self.address, self.o.descriptors, self.page_port, self.o.seconds,
               "full" if self.o.full else "short"), flush=True)

        start = time.time()
        self.end = start + self.o.seconds
        skip = set(self.o.skip.split(",")) if self.o.skip else set()
        abuses = {"huge-messages": [self.huge_messages], "long-names": [self.long_names],
                  "modify": [self.modify_loop], "preface": [self.preface_flood],
                  "records": [lambda i=i: self.records_loop(i)
                              for i in range(self.records_clients)],
                  "live": [self.live_stream] * self.live_streams,
                  "slowloris": [lambda i=i: self.slowloris(i)
                                for i in range(self.slow_connections)],
                  "headers": [self.header_flood] * self.header_floods}
        unknown = skip - set(abuses)
        if unknown:
            collector.kill()
            sys.exit("abuse: no abuse is called " + ", ".join(sorted(unknown)))
        # The record load first, its clients connected and sending, then the
        # abuses and the legitimate clients.
        load = [threading.Thread(target=w, daemon=True) for w in (self.tglog, self.valve)]
        workers = [self.status_probe, self.field_updater]
        for name, work in abuses.items():
            if name not in skip:
                workers += work
        threads = [threading.Thread(target=w, daemon=True) for w in workers]
        watch = threading.Thread(target=self.watch, args=(start,), daemon=True)
        watch.start()
        for t in load:
            t.start()
        self.stop.wait(1)
        for t in threads:
            t.start()
        threads += load
        self.stop.wait(self.o.seconds)
        self.stop.set()
        with self.lock:
            for s in self.page_sockets:
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        for t in threads:
            t.join(120)
        watch.join(5)
        peak = status_kib(self.pid, "VmHWM")
        collector.send_signal(signal.SIGTERM)
        try:
            status = collector.wait(60)
        except subprocess.TimeoutExpired:
            collector.kill()
            status = "none within 60 s"
        err.close()
        for s in self.page_sockets:
            s.close()
        return self.report(peak, status)

    def report(self, peak, status):
        f = self.figures
        print("abuse: peak resident memory (VmHWM) %d KiB (%.0f MiB); the bound %d MiB" %
              (peak, peak / 1024, self.o.max_memory_mib))
        print("abuse: GET /api/status: %d of %d got through, the slowest in %.2f s" %
              (f.get("status requests through", 0), f.get("status requests", 0),
               f.get("slowest status", 0)))
        print("abuse: field-updater: %d of %d runs passed" %
              (f.get("field-updater runs passed", 0), f.get("field-updater runs", 0)))
        print("abuse: TgLog from 8 clients: %s; Valve: %d records in %d streams" %
              (f.get("tglog", "none"), f.get("valve records", 0), f.get("valve streams", 0)))
        for name in sorted(f):
            if name not in ("tglog", "valve records", "valve streams", "slowest status") and \
                    not name.startswith(("status requests", "field-updater")):
                print("abuse: %s: %d" % (name, f[name]))
        print("abuse: the collector ended with status %s" % status)
        if self.ceiling_at is not None:
            print("abuse: the ceiling was passed at %.1f s" % self.ceiling_at)
        if f.get("field-updater runs", 0) == 0:
            self.fail("no field-updater run ended")
        if self.o.full:
            if f.get("status requests through", 0) != f.get("status requests", 0) or \
                    f.get("status requests", 0) == 0:
                self.fail("GET /api/status did not always get through")
            if self.o.memory_check and peak > self.o.max_memory_mib * 1024:
                self.fail("peak resident memory %d KiB is above %d MiB" %
                          (peak, self.o.max_memory_mib))
            if self.ceiling_at is not None:
                self.fail("resident memory passed the ceiling")
            if status != 0:
                self.fail("the collector ended with status %s" % status)
        if self.failures:
            print("abuse: %d checks failed" % len(self.failures))
            return 1
        print("abuse: every check holds")
        return 0


def main():
    parser = argparse.ArgumentParser(description="Every abuse of the development collector at "
                                                 "once.")
    parser.add_argument("build", nargs="?", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--full", action="store_true",
                        help="the page's abuses in full, and every check")
    parser.add_argument("--max-memory-mib", type=int, default=768)
    parser.add_argument("--ceiling-mib", type=int, default=3072)
    parser.add_argument("--descriptors", type=int, default=1024)
    parser.add_argument("--skip", default="",
                        help="abuses left out, by name, separated by commas: huge-messages, "
                             "long-names, modify, preface, records, live, slowloris, headers")
    parser.add_argument("--no-memory-check", dest="memory_check", action="store_false",
                        help="report resident memory without judging it (sanitized builds)")
    options = parser.parse_args()
    sys.exit(Abuse(options).run())


if __name__ == "__main__":
    main()
