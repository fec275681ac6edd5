#!/usr/bin/env python3
"""Keeps the development collector's page open in headless chromium, on its
live records view, until it is sent SIGTERM or SIGINT: the page that
bench/collector-load.sh (PAGE=1) keeps open while it loads the collector.

    bench/open_page.py URL

Says on standard output when the page is live, and at the end what it
showed: the records the collector took, as the page counts them, and the
number of the newest row; and, from a look every half second at the
collector's newest record (/api/status) and the page's newest row, how far
behind the page was at most and on the median, in records.
"""

import os
import re
import signal
import sys
import json
import statistics
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import webdriver  # noqa: E402


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(1))
    signal.signal(signal.SIGINT, lambda *_: stopping.append(1))
    browser = webdriver.Browser()
    try:
        browser.open(sys.argv[1])
        browser.wait_for(lambda: "live" in browser.find("#status").text, 20, "the live view")
        print("page: live", flush=True)
        behind = []
        while not stopping:
            last = json.load(urllib.request.urlopen(sys.argv[1] + "api/status", timeout=10))["last"]
            newest = browser.run("const r = document.querySelector('#records tr.record');"
                                 "return r ? Number(r.dataset.seq) : 0")
            if last > 0:
                behind.append(max(0, last - newest))
            time.sleep(0.5)
        time.sleep(0.5)  # the last tick
        status = browser.find("#status").text
        newest = browser.run("const r = document.querySelector('#records tr.record');"
                             "return r ? Number(r.dataset.seq) : 0")
        rows = browser.run("return document.querySelectorAll('#records tr.record').length")
        taken = re.search(r"(\d+) records taken", status)
        print("page: %s records taken, newest row %d, %d rows held" %
              (taken.group(1) if taken else "?", newest, rows), flush=True)
        if behind:
            print("page: behind the collector by at most %d records, %d on the median, over %d looks"
                  % (max(behind), statistics.median(behind), len(behind)), flush=True)
    finally:
        browser.open("about:blank")
        browser.close()


if __name__ == "__main__":
    main()
