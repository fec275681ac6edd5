#!/usr/bin/env python3
"""A soak of the development collector: mixed load for a while with its page
open in a browser, then the checks that nothing went wrong.

    bench/soak.py [BUILD_DIR] [--seconds N] [--no-memory-check]

For N seconds (300 unless told), all at once, on loopback:
  - 8 TgLog clients, each on a connection of its own, one call after another
    (build/load-client tglog --clients 8 --seconds N);
  - Valve streams of 20,000 records, one after another;
  - GetFields calls, 50 at a time, and a Modify with a new field every second;
  - an edit of the catalogue file every 5 seconds (a new file renamed over
    it, as an editor saves);
  - the page open in headless chromium on its live records view.
The collector's resident memory is sampled every second and reported each
minute (with a 20-second run, every 5 seconds). Then:
  - every acknowledged record is a line on standard output, and the page's
    history count (what it says it took) is the same;
  - resident memory stayed flat: the peak of the last quarter of the run is
    at most a quarter, and 64 MiB, above the peak of the second quarter;
  - standard error holds no line but those of a run that goes well;
  - SIGTERM ends it with status 0.
Exit status 0 when every check holds, 1 otherwise. The figures and checks go
to standard output.
"""

import argparse
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import webdriver  # noqa: E402

# The load client's records, so that none is flagged.
CATALOGUE = {"keyrequest": "String", "ctxorderid": "String", "ctxretries": "Int",
             "ctxratio": "Float32", "ctxpaid": "Bool"}

# What standard error holds in a run that goes well.
GOOD_LINES = [
    r"serving \d+ fields from .* on 127\.0\.0\.1:\d+",
    r"page on http://127\.0\.0\.1:\d+/",
    r"ipv[46]:\S+ GetFields: \d+ fields",
    r"ipv[46]:\S+ Modify: 1 added, 0 already present",
    r"ipv[46]:\S+ Valve: \d+ records",
    r"stopping on Terminated",
]


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Soak:
    def __init__(self, build, seconds, memory_check=True):
        self.build = build
        self.seconds = seconds
        self.memory_check = memory_check
        self.dir = tempfile.mkdtemp(prefix="fu-soak-")
        self.catalogue = os.path.join(self.dir, "catalogue.json")
        with open(self.catalogue, "w") as f:
            json.dump(CATALOGUE, f)
        self.err_path = os.path.join(self.dir, "err")
        self.lock = threading.Lock()
        self.acknowledged = 0
        self.failures = []
        self.lines = 0  # standard output's lines after the address
        self.service_lines = 0
        self.rss = []  # (seconds since the start, KiB)

    def client(self, *args):
        return [os.path.join(self.build, "load-client"), "--host", self.address, *args]

    def fail(self, text):
        with self.lock:
            self.failures.append(text)
        print("soak: FAILED: " + text, flush=True)

    # ---- the load ----

    def run_tglog(self):
        done = subprocess.run(self.client("tglog", "--clients", "8", "--seconds", str(self.seconds)),
                              capture_output=True, text=True)
        match = re.search(r"tglog: (\d+) records", done.stdout)
        if done.returncode != 0 or not match:
            self.fail("tglog: status %d: %s" % (done.returncode, done.stderr.strip()))
            return
        with self.lock:
            self.acknowledged += int(match.group(1))
        print("soak: " + done.stdout.strip(), flush=True)

    def until_the_end(self, work):
        while time.time() < self.end:
            work()

    def valve(self):
        done = subprocess.run(self.client("valve", "--records", "20000"), capture_output=True, text=True)
        match = re.search(r"valve: (\d+) records", done.stdout)
        if done.returncode != 0 or not match:
            self.fail("valve: status %d: %s" % (done.returncode, done.stderr.strip()))
            time.sleep(1)
            return
        with self.lock:
            self.acknowledged += int(match.group(1))
            self.streams += 1

    def getfields(self):
        done = subprocess.run(self.client("getfields", "--calls", "50"), capture_output=True, text=True)
        if done.returncode != 0:
            self.fail("getfields: " + done.stderr.strip())
        time.sleep(0.2)

    def modify(self):
        self.modified += 1
        done = subprocess.run(self.client("modify", "ctxsoak%d=String" % self.modified),
                              capture_output=True, text=True)
        if done.returncode != 0:
            self.fail("modify: " + done.stderr.strip())
        time.sleep(1)

    def edit(self):
        time.sleep(5)
        self.edits += 1
        with open(self.catalogue) as f:
            catalogue = json.load(f)
        catalogue["ctxedit%d" % self.edits] = "Int"
        temp = os.path.join(self.dir, "edit.json")
        with open(temp, "w") as f:
            json.dump(catalogue, f, indent=2)
        os.rename(temp, self.catalogue)

    def read_output(self, stream):
        first = True
        pending = b""
        while True:
            chunk = stream.read1(1 << 20)
            if not chunk:
                break
            if first:
                pending += chunk
                if b"\n" not in pending:
                    continue
                address, chunk = pending.split(b"\n", 1)
                self.address = address.decode()
                self.address_known.set()
                first = False
            self.lines += chunk.count(b"\n")
            self.service_lines += chunk.count(b" service ipv")

    # ---- the run ----

    def run(self):
        err = open(self.err_path, "w")
        collector = subprocess.Popen(
            [os.path.join(self.build, "sorrelin-devcollector"), "--listen", "127.0.0.1:0",
             "--catalogue", self.catalogue],
            stdout=subprocess.PIPE, stderr=err, stdin=subprocess.DEVNULL)
        self.address_known = threading.Event()
        reader = threading.Thread(target=self.read_output, args=(collector.stdout,))
        reader.start()
        if not self.address_known.wait(webdriver.WAIT_SECONDS):
            collector.kill()
            sys.exit("soak: the collector did not start: " + open(self.err_path).read())
        url = None
        deadline = time.time() + webdriver.WAIT_SECONDS
        while url is None:
            match = re.search(r"page on (http://\S+)", open(self.err_path).read())
            if match:
                url = match.group(1)
            elif time.time() > deadline or collector.poll() is not None:
                collector.kill()
                sys.exit("soak: the collector did not say where its page is: " +
                         open(self.err_path).read())
            else:
                time.sleep(0.05)
        print("soak: collector %s, page %s, %d s of load" % (self.address, url, self.seconds), flush=True)

        browser = webdriver.Browser()
        browser.open(url)
        browser.wait_for(lambda: "live" in browser.find("#status").text, what="the page's live view")

        self.streams = self.modified = self.edits = 0
        start = time.time()
        self.end = start + self.seconds
        workers = [threading.Thread(target=self.run_tglog)]
        workers += [threading.Thread(target=self.until_the_end, args=(w,))
                    for w in (self.valve, self.getfields, self.modify, self.edit)]
        for w in workers:
            w.start()
        report_every = 60 if self.seconds >= 120 else 5
        next_report = start + report_every
        window = []
        while any(w.is_alive() for w in workers):
            now = time.time()
            kib = rss_kib(collector.pid)
            self.rss.append((now - start, kib))
            window.append(kib)
            if now >= next_report:
                print("soak: %3d s: resident memory %d to %d KiB, now %d KiB; %d lines so far"
                      % (now - start, min(window), max(window), kib, self.lines), flush=True)
                window = []
                next_report += report_every
            time.sleep(1)

        # What the page says it took, once the last records have reached it
        # (a tick after the load, or many seconds on a loaded machine).
        def page_count():
            match = re.search(r"(\d+) records taken", browser.find("#status").text)
            return int(match.group(1)) if match else -1
        try:
            browser.wait_for(lambda: page_count() == self.acknowledged,
                             what="the page's count to reach %d" % self.acknowledged)
        except AssertionError:
            pass
        shown = page_count()
        browser.open("about:blank")
        browser.close()

        collector.send_signal(signal.SIGTERM)
        status = collector.wait(webdriver.WAIT_SECONDS)
        reader.join(webdriver.WAIT_SECONDS)
        err.close()
        records = self.lines - self.service_lines

        print("soak: %d records acknowledged (%d Valve streams), %d record lines on standard "
              "output, %d taken by the page's count; %d Modify calls, %d edits of the file"
              % (self.acknowledged, self.streams, records, shown, self.modified, self.edits))
        if records != self.acknowledged:
            self.fail("%d record lines for %d acknowledged records" % (records, self.acknowledged))
        if shown != self.acknowledged:
            self.fail("the page counts %d records, not %d" % (shown, self.acknowledged))
        if status != 0:
            self.fail("the collector ended with status %d" % status)
        bad = [line for line in open(self.err_path).read().splitlines()
               if not any(re.fullmatch(p, line) for p in GOOD_LINES)]
        if bad:
            self.fail("standard error: " + "; ".join(bad[:5]))

        quarter = self.seconds / 4
        second = [k for t, k in self.rss if quarter <= t < 2 * quarter]
        last = [k for t, k in self.rss if t >= 3 * quarter]
        if second and last:
            growth = max(last) - max(second)
            print("soak: resident memory: peak %d KiB in the second quarter, %d KiB in the last "
                  "(%+d KiB); %d KiB at the start, %d KiB at the end"
                  % (max(second), max(last), growth, self.rss[0][1], self.rss[-1][1]))
            if self.memory_check and (growth > max(second) / 4 or growth > 64 * 1024):
                self.fail("resident memory grew by %d KiB" % growth)
        if self.failures:
            print("soak: %d checks failed" % len(self.failures))
            return 1
        print("soak: every check holds")
        return 0


def main():
    parser = argparse.ArgumentParser(description="A soak of the development collector.")
    parser.add_argument("build", nargs="?", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--seconds", type=int, default=300)
    parser.add_argument("--no-memory-check", action="store_true",
                        help="report resident memory without judging it (sanitized builds)")
    options = parser.parse_args()
    sys.exit(Soak(os.path.abspath(options.build), options.seconds, not options.no_memory_check).run())


if __name__ == "__main__":
    main()
