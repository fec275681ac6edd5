#!/usr/bin/env python3
"""Takes the screenshots of the development collector's page that docs/ keeps
and the README shows, in headless chromium, from records of the example
service sent to a collector on examples/catalogue.json:

    python3 docs/screenshots.py [BUILD_DIR]

writes docs/page-records.png (the live records view, a record opened),
docs/page-filtered.png (the records of one field's value, after a click on
it) and docs/page-catalogue.png (the catalogue beside what the records
used).
"""

import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import webdriver  # noqa: E402


def records():
    rng = random.Random(7)
    out = []
    customers = ["ada", "bob", "cid", "dee"]
    for i in range(40):
        order = "o-%d" % (1001 + i)
        keys = {"request": {"Str": "r-%04x" % (0x7f3a + i)}, "KeyMethod": {"Str": "POST"}}
        service = {"BuildTime": "1718000000", "Version": "1.4.2", "Commit": "9f3c2ab",
                   "File": "handler.go", "Line": "33"}
        ts = str(1718000000123 + 731 * i)
        if i % 9 == 4:
            out.append({"TS": ts, "Level": "error", "Module": ["orders", "payments"],
                        "Message": "payment failed", "KeyFields": keys,
                        "CtxFields": {"OrderID": {"Str": order}, "Err": {"Str": "card declined"},
                                      "Retries": {"Num": 2}}, "SvcFields": service})
        elif i % 7 == 3:
            out.append({"TS": ts, "Level": "warn", "Module": ["store"], "Message": "slow query",
                        "KeyFields": {"trace": {"Str": "t-%d" % i}},
                        "CtxFields": {"Latency": {"Str": "%d ms" % rng.randint(300, 900)}},
                        "SvcFields": service})
        else:
            out.append({"TS": ts, "Level": "info", "Module": ["orders"], "Message": "order placed",
                        "KeyFields": keys,
                        "CtxFields": {"OrderID": {"Str": order},
                                      "Customer": {"Str": customers[i % len(customers)]},
                                      "Items": {"Num": rng.randint(1, 5)},
                                      "Total": {"Double": rng.randint(500, 9000) / 100}},
                        "SvcFields": service})
    return out


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    work = tempfile.mkdtemp(prefix="fu-shots-")
    catalogue = os.path.join(work, "catalogue.json")
    shutil.copy(os.path.join(ROOT, "examples", "catalogue.json"), catalogue)
    err = open(os.path.join(work, "err"), "w")
    collector = subprocess.Popen(
        [os.path.join(build, "sorrelin-devcollector"), "--listen", "127.0.0.1:0",
         "--catalogue", catalogue], stdout=subprocess.PIPE, stderr=err, stdin=subprocess.DEVNULL)
    address = collector.stdout.readline().decode().strip()
    url = None
    while url is None:
        match = re.search(r"page on (http://\S+)", open(os.path.join(work, "err")).read())
        url = match.group(1) if match else time.sleep(0.05)
    browser = webdriver.Browser(width=1500, height=860)
    try:
        sent = records()
        send = [os.path.join(build, "sorrelin-send"), "--host", address]
        subprocess.run(send, input="".join(json.dumps(r) + "\n" for r in sent[:30]).encode(),
                       check=True, capture_output=True)
        browser.open(url)
        browser.wait_for(lambda: "live" in browser.find("#status").text, 20, "the live view")
        subprocess.run(send, input="".join(json.dumps(r) + "\n" for r in sent[30:]).encode(),
                       check=True, capture_output=True)
        browser.wait_for(lambda: len(browser.find_all("#records tr.record")) == 40, 20, "the rows")
        browser.find("#records tr.record:nth-child(2) td.message").click()
        time.sleep(0.3)
        browser.screenshot(os.path.join(HERE, "page-records.png"))
        browser.find("#records tr.record:nth-child(1) td.message").click()  # closed again
        value = browser.find_all("#records tr.record .field .value")
        for v in value:
            if v.text == "ada":
                v.click()
                break
        browser.wait_for(lambda: "field=ctxcustomer%3Dada" in browser.url, 10, "the filter")
        time.sleep(0.5)
        browser.screenshot(os.path.join(HERE, "page-filtered.png"))
        browser.find("#to-catalogue").click()
        browser.wait_for(lambda: "records taken" in browser.find("#catalogue-summary").text, 10,
                         "the catalogue view")
        time.sleep(1.2)
        browser.screenshot(os.path.join(HERE, "page-catalogue.png"))
        browser.open("about:blank")
    finally:
        browser.close()
        collector.terminate()
        collector.wait(30)
        shutil.rmtree(work, ignore_errors=True)
    print("docs/page-records.png, docs/page-filtered.png, docs/page-catalogue.png")


if __name__ == "__main__":
    main()
