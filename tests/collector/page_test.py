"""The development collector's page in a real browser (Debian's chromium,
driven by chromedriver), used as a person uses it: records that come while
it is open, each filter and a click on what a record shows, a filter that
comes back from the page's address, markup in records shown as text, the
catalogue view's counts, a stream that resumes after its connection was cut,
and a page refused under a name that is not its own.

    python3 tests/collector/page_test.py BUILD_DIR [unittest options]

The collector and sorrelin-send come from BUILD_DIR. With FU_SCREENSHOTS=DIR
the views are saved there as PNG files (docs/ keeps them).
"""

import http.client
import json
import os
import random
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import webdriver  # noqa: E402

BUILD = None


class Collector:
    """A sorrelin-devcollector on loopback ports the system picked, with its
    page, its catalogue in a folder of its own."""

    def __init__(self, catalogue, args=()):
        self.dir = tempfile.mkdtemp(prefix="fu-page-")
        self.catalogue = os.path.join(self.dir, "catalogue.json")
        with open(self.catalogue, "w") as f:
            json.dump(catalogue, f)
        self.err_path = os.path.join(self.dir, "err")
        self.err = open(self.err_path, "w")
        self.process = subprocess.Popen(
            [os.path.join(BUILD, "sorrelin-devcollector"), "--listen", "127.0.0.1:0",
             "--catalogue", self.catalogue, *args],
            stdout=subprocess.PIPE, stderr=self.err, stdin=subprocess.DEVNULL)
        self.address = self.process.stdout.readline().decode().strip()
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        deadline = time.time() + webdriver.WAIT_SECONDS
        self.url = None
        while self.url is None and time.time() < deadline:
            match = re.search(r"page on (http://\S+)", open(self.err_path).read())
            if match:
                self.url = match.group(1)
            else:
                time.sleep(0.02)
        if not self.address or self.url is None:
            raise AssertionError("the collector did not start: " + open(self.err_path).read())
        self.page_port = int(self.url.rstrip("/").rsplit(":", 1)[1])

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.decode())

    def send(self, records, valve=False):
        """Sends `records` (dicts in the Record message's JSON form) on a
        connection of their own."""
        text = "".join(json.dumps(r) + "\n" for r in records)
        args = [os.path.join(BUILD, "sorrelin-send"), "--host", self.address]
        if valve:
            args.append("--valve")
        done = subprocess.run(args, input=text.encode(), capture_output=True, timeout=60)
        if done.returncode != 0:
            raise AssertionError("sorrelin-send: " + done.stderr.decode())

    def modify(self, fields):
        args = [os.path.join(BUILD, "load-client"), "--host", self.address, "modify"]
        args += ["%s=%s" % item for item in fields.items()]
        subprocess.run(args, check=True, capture_output=True, timeout=60)

    def stop(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        status = self.process.wait(webdriver.WAIT_SECONDS)
        self.reader.join(webdriver.WAIT_SECONDS)
        if not self.err.closed:
            self.err.close()
        return status

    def log(self):
        return open(self.err_path).read()


def record(message, level="info", modules=("orders",), keys=None, ctxs=None, service=None):
    r = {"Level": level, "TS": "1718000000123", "Message": message, "Module": list(modules)}
    if keys:
        r["KeyFields"] = keys
    if ctxs:
        r["CtxFields"] = ctxs
    if service:
        r["SvcFields"] = service
    return r


def s(text):
    return {"Str": text}


def n(number):
    return {"Num": str(number)}


class CutProxy:
    """A TCP proxy on loopback in front of the page, whose connections can be
    cut: a network that fails under the page's live stream. While it is cut,
    new connections are taken but go nowhere, as on a network that is down,
    and are put through once it is mended; so the cut stream is the one
    failure the browser sees."""

    def __init__(self, port):
        self.target = port
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.cut = False
        self.pairs = []
        self.held = []  # connections that came while cut
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                if self.cut:
                    self.held.append(client)
                    self.changed.notify_all()
                    continue
            self._connect(client)

    def _connect(self, client):
        server = socket.create_connection(("127.0.0.1", self.target))
        with self.lock:
            self.pairs.append((client, server))
        threading.Thread(target=self._pipe, args=(client, server), daemon=True).start()

    def _pipe(self, a, b):
        try:
            while True:
                ready, _, _ = select.select([a, b], [], [], 0.5)
                for sock in ready:
                    data = sock.recv(65536)
                    if not data:
                        raise OSError
                    (b if sock is a else a).sendall(data)
        except OSError:
            pass
        finally:
            a.close()
            b.close()

    def cut_all(self):
        with self.lock:
            self.cut = True
            for a, b in self.pairs:
                for sock in (a, b):
                    try:
                        sock.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
            self.pairs = []

    def wait_held(self, count, timeout=webdriver.WAIT_SECONDS):
        """Waits until `count` connections came while cut."""
        with self.lock:
            if not self.changed.wait_for(lambda: len(self.held) >= count, timeout):
                raise AssertionError("no connection came while the proxy was cut")

    def mend(self):
        with self.lock:
            self.cut = False
            held, self.held = self.held, []
        for client in held:
            self._connect(client)

    def close(self):
        self.listener.close()
        self.cut_all()
        with self.lock:
            held, self.held = self.held, []
        for client in held:
            client.close()


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # rebind.test stands for a name of an attacker's that resolves to
        # this machine, as DNS rebinding makes it.
        cls.browser = webdriver.Browser(extra_args=["--host-resolver-rules=MAP rebind.test 127.0.0.1"])

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()

    def setUp(self):
        self.collectors = []
        # The console's errors that a case brings about on purpose (a
        # connection refused by a collector it stopped, a page it is
        # refused), as patterns of their whole messages. They reach the
        # console a while after the fact, later on a loaded machine, so they
        # are told apart by what they say rather than by when they come.
        self.expected_errors = []
        self.browser.console()  # what earlier tests left

    def tearDown(self):
        # Nothing went wrong in the page (no script error, nothing that the
        # Content-Security-Policy refused), and then it goes, so that its
        # stream does not try to open again on a collector that has stopped.
        problems = [m for m in self.browser.console() if m.get("level") == "SEVERE" and
                    not any(re.fullmatch(p, m["message"]) for p in self.expected_errors)]
        self.browser.open("about:blank")
        for collector in self.collectors:
            status = collector.stop()
            self.assertEqual(status, 0, collector.log())
            for line in collector.log().splitlines():
                self.assertNotRegex(line, r"failed|error|warning", collector.log())
        self.assertEqual(problems, [], "the browser's console")

    def collector(self, catalogue, args=()):
        c = Collector(catalogue, args)
        self.collectors.append(c)
        return c

    def expect_stopped_stream(self, url):
        """A collector stopped under the live stream of its page at `url`:
        the stream's end, which chromium takes for a cut, and its tries to
        open again while nothing listens there are errors in the console."""
        self.expected_errors.append(
            re.escape(url) + r"api/live\?\S* - Failed to load resource: "
            r"net::ERR_(INCOMPLETE_CHUNKED_ENCODING|CONNECTION_REFUSED)")

    # ---- helpers that read the page as a person sees it ----

    def rows(self):
        """The messages of the record rows, top (newest) first."""
        return self.browser.run(
            "return [...document.querySelectorAll('#records tr.record td.message')]"
            ".map(td => td.textContent)")

    def seqs(self):
        return self.browser.run(
            "return [...document.querySelectorAll('#records tr.record')].map(tr => Number(tr.dataset.seq))")

    def wait_rows(self, expected):
        return self.browser.wait_for(lambda: self.rows() == expected,
                                     what=lambda: "the rows %r (they are %r)" % (expected, self.rows()))

    def live(self):
        self.browser.wait_for(lambda: "live" in self.browser.find("#status").text,
                              what="the live stream")

    def open(self, collector, query=""):
        self.browser.open(collector.url + query)
        self.browser.wait_for(lambda: self.browser.run(
            "return document.readyState === 'complete'"), what="the page")

    def screenshot(self, name):
        folder = os.environ.get("FU_SCREENSHOTS")
        if folder:
            self.browser.screenshot(os.path.join(folder, name))

    def set_filter(self, name, value):
        form = self.browser.find("#filters")
        field = form.find("[name=%s]" % name)
        field.clear()
        if value:
            field.type(value)
        form.find("button[type=submit]").click()

    # ---- the cases ----

    def test_records_appear_live_and_the_live_view_pauses(self):
        c = self.collector({"keyuser": "String"})
        c.send([record("before the page")])
        self.open(c)
        self.wait_rows(["before the page"])
        self.live()
        c.send([record("first"), record("second")])
        self.wait_rows(["second", "first", "before the page"])
        self.browser.find("#pause").click()
        c.send([record("while paused")])
        self.browser.wait_for(lambda: "1 new" in self.browser.find("#status").text,
                              what="the count of new records while paused")
        self.assertEqual(self.rows(), ["second", "first", "before the page"])
        self.browser.find("#pause").click()
        self.wait_rows(["while paused", "second", "first", "before the page"])
        self.assertIn("4 records taken", self.browser.find("#status").text)

    def test_each_filter_and_a_click_on_what_a_record_shows(self):
        c = self.collector({"keyuser": "String", "keyregion": "String", "ctxage": "Int"})
        one = {"Version": "1.4.2", "Commit": "9f3c2ab"}
        two = {"Version": "2.0.0", "Commit": "77aa001"}
        c.send([record("signed in", keys={"user": s("bob")}, service=one),
                record("order failed", level="error", modules=["orders", "billing"],
                       keys={"user": s("ann")}, ctxs={"age": n(41)}, service=one)])
        c.send([record("page shown", modules=["web"], keys={"region": s("eu west")}, service=two),
                record("cart lost", level="warn", modules=["web"],
                       keys={"user": s("bob"), "tenant": s("acme")}, service=two)])
        self.open(c)
        everything = ["cart lost", "page shown", "order failed", "signed in"]
        self.wait_rows(everything)
        cases = [
            ("level", "error", ["order failed"]),
            ("level", "WARN", ["cart lost"]),
            ("module", "web", ["cart lost", "page shown"]),
            ("module", "billing", ["order failed"]),
            ("conn", "1", ["order failed", "signed in"]),
            ("conn", "2", ["cart lost", "page shown"]),
            ("service", "2.0.0", ["cart lost", "page shown"]),
            ("service", "9f3c2ab", ["order failed", "signed in"]),
            ("q", "EU WEST", ["page shown"]),
            ("q", "FAILED", ["order failed"]),
            ("field", "keyuser", ["cart lost", "order failed", "signed in"]),
            ("field", "user=bob", ["cart lost", "signed in"]),
            ("field", "ctxage=41", ["order failed"]),
            ("field", "keyuser=nobody", []),
            ("flagged", None, ["cart lost"]),  # keytenant is not in the catalogue
        ]
        for name, value, expected in cases:
            with self.subTest(filter=name, value=value):
                self.browser.find("#clear").click()
                self.wait_rows(everything)
                if name == "flagged":
                    self.browser.find("[name=flagged]").click()
                    self.browser.find("#filters button[type=submit]").click()
                else:
                    self.set_filter(name, value)
                self.wait_rows(expected)
                query = urllib.parse.parse_qs(urllib.parse.urlparse(self.browser.url).query)
                self.assertEqual(query.get(name), ["1" if value is None else value])
                if not expected:
                    # The rows are emptied when the filter changes, before
                    # the answer comes: wait for the word that says it came.
                    self.browser.wait_for(
                        lambda: self.browser.find("#end").text == "no record matches",
                        what="the word that no record matches")
        # A click on a field's name, a value, a level, a module, a connection.
        clicks = [
            ("tr.record:nth-child(1) .field:nth-of-type(2) .name", {"field": ["keyuser"]},
             ["cart lost", "order failed", "signed in"]),
            ("tr.record:nth-child(1) .field:nth-of-type(2) .value", {"field": ["keyuser=bob"]},
             ["cart lost", "signed in"]),
            ("tr.record:nth-child(2) td:nth-child(4) .click", {"level": ["info"]},
             ["page shown", "signed in"]),
            ("tr.record:nth-child(2) td:nth-child(5) .click", {"module": ["web"]},
             ["cart lost", "page shown"]),
            ("tr.record:nth-child(4) td:nth-child(3) .click", {"conn": ["1"]},
             ["order failed", "signed in"]),
        ]
        for css, query, expected in clicks:
            with self.subTest(click=css):
                self.browser.find("#clear").click()
                self.wait_rows(everything)
                self.browser.find("#records " + css).click()
                self.wait_rows(expected)
                self.assertEqual(
                    urllib.parse.parse_qs(urllib.parse.urlparse(self.browser.url).query), query)
        # Two clicks make two filters, both in force.
        self.browser.find("#clear").click()
        self.wait_rows(everything)
        self.browser.find("#records tr.record:nth-child(1) td:nth-child(5) .click").click()  # web
        self.wait_rows(["cart lost", "page shown"])
        self.browser.find("#records tr.record:nth-child(1) .field:nth-of-type(2) .value").click()
        self.wait_rows(["cart lost"])
        # A record opens to show all its fields and its service data.
        self.browser.find("#records tr.record td.message").click()
        details = self.browser.find("#records tr.details").text
        for part in ["keytenant", "tenant", "acme", "Str", "! keytenant: not in the catalogue",
                     "2.0.0", "77aa001", "1718000000123"]:
            self.assertIn(part, details)
        # Flagged fields are marked as on the terminal lines.
        c.send([record("typed", keys={"user": n(7)})])
        self.browser.find("#clear").click()
        self.wait_rows(["typed"] + everything)
        flags = self.browser.find("#records tr.record:nth-child(1)").find_all(".flag")
        self.assertEqual([f.text for f in flags], ["! keyuser: Num, the catalogue has String"])
        terminal = [line for line in c.lines if " typed " in line]
        self.assertEqual(len(terminal), 1)
        self.assertIn("! keyuser: Num, the catalogue has String", terminal[0])
        self.screenshot("page-records.png")

    def test_a_filter_comes_back_from_the_address(self):
        c = self.collector({"keyuser": "String"})
        c.send([record("one", keys={"user": s("bob")}), record("two", level="error", keys={"user": s("bob")}),
                record("three", level="error", keys={"user": s("ann")})])
        self.open(c, "?level=error&field=keyuser%3Dbob")
        self.wait_rows(["two"])
        form = self.browser.find("#filters")
        self.assertEqual(form.find("[name=level]").attribute("value"), "error")
        self.assertEqual(form.find("[name=field]").attribute("value"), "keyuser=bob")
        # And the live view keeps to it.
        self.live()
        c.send([record("four", level="error", keys={"user": s("bob")}), record("five", keys={"user": s("bob")})])
        self.wait_rows(["four", "two"])
        # The browser's history goes back to the filters before.
        self.set_filter("level", "")
        self.wait_rows(["five", "four", "two", "one"])
        self.browser.back()
        self.wait_rows(["four", "two"])

    def test_a_question_mark_typed_into_the_address_is_part_of_the_value(self):
        c = self.collector({})
        c.send([record("why?"), record("why not"), record("what?now")])
        # As typed into the address bar: chromium sends the inner '?' as it is.
        self.open(c, "?q=why?")
        self.wait_rows(["why?"])
        self.assertEqual(self.browser.find("#filters [name=q]").attribute("value"), "why?")
        self.open(c, "?q=t?n")
        self.wait_rows(["what?now"])

    def test_an_empty_collector_says_no_record_has_come_yet(self):
        c = self.collector({})
        self.open(c)
        self.browser.wait_for(lambda: self.browser.find("#end").text == "no record has come yet",
                              what="the word that nothing came")
        self.live()
        c.send([record("first")])
        self.wait_rows(["first"])
        # The rows and the word under them come with one answer, but are
        # set one after the other: wait for the word too.
        self.browser.wait_for(lambda: self.browser.find("#end").text == "the oldest record kept",
                              what="the word under the oldest record")
        self.set_filter("q", "nothing like it")
        self.wait_rows([])
        self.browser.wait_for(lambda: self.browser.find("#end").text == "no record matches",
                              what="the word that no record matches")

    def test_markup_in_a_record_is_shown_as_text_and_nothing_of_it_runs(self):
        c = self.collector({})
        markup = "<img src=x onerror=\"window.pwned=1\"><b>bold</b>"
        c.send([record(markup, modules=["<i>m</i>"],
                       keys={"<u>k</u>": s("<script>window.pwned=2</script>")},
                       ctxs={"note": s("</td></tr><tr><td>x")},
                       service={"Version": "<svg onload=window.pwned=3>"})])
        self.open(c)
        self.wait_rows([markup])
        self.browser.find("#records tr.record td.message").click()
        row = self.browser.find("#records tr.record")
        self.assertIn("<b>bold</b>", row.text)
        self.assertIn("<script>window.pwned=2</script>", row.text)
        self.assertIn("<i>m</i>", row.text)
        self.assertIn("<svg onload=window.pwned=3>", self.browser.find("#records tr.details").text)
        made = self.browser.run(
            "return document.querySelectorAll('#records img, #records b, #records script, "
            "#records i, #records u, #records svg').length")
        self.assertEqual(made, 0)
        self.assertEqual(len(self.browser.find_all("#records tr.record")), 1)
        time.sleep(0.3)
        self.assertIsNone(self.browser.run("return window.pwned === undefined ? null : window.pwned"))
        # The filter box takes markup as text too, and the address keeps it.
        self.set_filter("q", "<b>")
        self.wait_rows([markup])
        self.assertIsNone(self.browser.run("return window.pwned === undefined ? null : window.pwned"))

    def test_the_catalogue_view_counts_and_follows_modify_and_edits(self):
        c = self.collector({"keyuser": "String", "ctxage": "Int", "ctxpaid": "Bool"})
        c.send([record("a", keys={"user": s("bob")}, ctxs={"age": n(3)}),
                record("b", keys={"user": s("ann"), "region": s("eu")}, ctxs={"age": n(4)}),
                record("c", keys={"user": s("cid"), "region": s("us")}, ctxs={"age": s("old")})])
        self.open(c, "?view=catalogue")

        def table(id):
            return self.browser.run(
                "return [...document.querySelectorAll('#%s tbody tr')]"
                ".map(tr => [...tr.children].map(td => td.textContent))" % id)

        def shown():
            return (table("catalogue"), table("lacking"), table("disagreeing"), table("unused"))

        def settled(expected):
            def check():
                got = shown()
                # The last-seen times differ from run to run.
                got = tuple([row[:4] if id == 0 else (row[:3] if id == 1 else row) for row in rows]
                            for id, rows in enumerate(got))
                return got == expected
            self.browser.wait_for(
                check, what=lambda: "the catalogue view %r (it is %r)" % (expected, shown()))

        settled((
            [["ctxage", "Int", "3", "Str 1, Num 2"], ["ctxpaid", "Bool", "0", ""],
             ["keyuser", "String", "3", "Str 3"]],
            [["keyregion", "2", "Str 2"]],
            [["ctxage", "Int", "Str", "1"]],
            [["ctxpaid", "Bool"]],
        ))
        self.assertIn("3 records taken", self.browser.find("#catalogue-summary").text)
        self.screenshot("page-catalogue.png")
        # A Modify adds keyregion: it is no longer lacking, and keeps its count.
        c.modify({"keyregion": "String", "ctxage": "String"})
        settled((
            [["ctxage", "Int", "3", "Str 1, Num 2"], ["ctxpaid", "Bool", "0", ""],
             ["keyregion", "String", "2", "Str 2"], ["keyuser", "String", "3", "Str 3"]],
            [["none"]],
            [["ctxage", "Int", "Str", "1"]],
            [["ctxpaid", "Bool"]],
        ))
        self.assertIn("ctxage kept as Int; the request said String", c.log())
        # An edit of the file: ctxage becomes a String, ctxpaid goes.
        with open(c.catalogue + ".new", "w") as f:
            json.dump({"keyuser": "String", "ctxage": "String", "keyregion": "String"}, f)
        os.rename(c.catalogue + ".new", c.catalogue)
        settled((
            [["ctxage", "String", "3", "Str 1, Num 2"], ["keyregion", "String", "2", "Str 2"],
             ["keyuser", "String", "3", "Str 3"]],
            [["none"]],
            [["ctxage", "String", "Num", "2"]],
            [["none"]],
        ))
        # A click on a field name shows its records.
        self.browser.find("#catalogue tbody tr:nth-child(2) .click").click()
        self.wait_rows(["c", "b"])
        self.assertIn("field=keyregion", self.browser.url)

    def test_history_pages_back_from_the_newest(self):
        c = self.collector({})
        c.send([record("r%03d" % i) for i in range(450)], valve=True)
        self.open(c)
        self.browser.wait_for(lambda: len(self.rows()) == 200, what="the first page")
        self.assertEqual(self.rows()[0], "r449")
        self.assertEqual(self.rows()[-1], "r250")
        self.browser.find("#older").click()
        self.browser.wait_for(lambda: len(self.rows()) == 400, what="the second page")
        self.browser.find("#older").click()
        self.browser.wait_for(lambda: len(self.rows()) == 450, what="the last page")
        self.assertEqual(self.rows()[-1], "r000")
        self.assertEqual(self.browser.find("#end").text, "the oldest record kept")
        self.assertEqual(self.seqs(), list(range(450, 0, -1)))

    def test_a_cut_stream_resumes_after_its_last_record_with_nothing_lost_or_doubled(self):
        c = self.collector({})
        proxy = CutProxy(c.page_port)
        # The browser's own word for the cut: the live stream's chunks ended
        # before their last.
        cut = r"http://127\.0\.0\.1:%d/api/live\?\S* - Failed to load resource: " \
              r"net::ERR_INCOMPLETE_CHUNKED_ENCODING" % proxy.port
        seen = []  # the console's errors, all of them
        try:
            self.browser.open("http://127.0.0.1:%d/" % proxy.port)
            c.send([record("m%d" % i) for i in range(3)])
            self.wait_rows(["m2", "m1", "m0"])
            self.live()
            proxy.cut_all()
            self.browser.wait_for(lambda: "reconnecting" in self.browser.find("#status").text,
                                  what="the page to see the stream cut")
            # The cut reaches the console a while after the page has seen
            # it, later still on a loaded machine.
            def the_cut_logged():
                seen.extend(m for m in self.browser.console() if m.get("level") == "SEVERE")
                return any(re.fullmatch(cut, m["message"]) for m in seen)
            self.browser.wait_for(the_cut_logged, what="the cut in the console")
            # Records come while the page cannot reach the collector, and
            # the page tries again meanwhile (a second later, as the stream
            # told it).
            c.send([record("m%d" % i) for i in range(3, 8)])
            proxy.wait_held(1)
            proxy.mend()
            self.wait_rows(["m%d" % i for i in range(7, -1, -1)])
            self.live()
            c.send([record("m8")])
            self.wait_rows(["m%d" % i for i in range(8, -1, -1)])
            self.assertEqual(self.seqs(), list(range(9, 0, -1)))
            # The page goes before the proxy, whose end would cut its stream
            # again.
            self.browser.open("about:blank")
        finally:
            proxy.close()
        # The cut is a network error in the browser's console, as it should
        # be, and the only one.
        seen.extend(m for m in self.browser.console() if m.get("level") == "SEVERE")
        self.assertEqual([m["message"] for m in seen if not re.fullmatch(cut, m["message"])], [],
                         "the browser's console")
        self.assertEqual(len(seen), 1, seen)

    def test_a_stop_while_the_page_streams_is_clean(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig):
                c = self.collector({})
                self.expect_stopped_stream(c.url)
                self.open(c)
                self.live()
                c.send([record("last")])
                self.wait_rows(["last"])
                self.assertEqual(c.stop(sig), 0, c.log())
                self.assertEqual(c.lines, ["#1 1718000000123 info [orders] last\n"])
                self.assertIn("stopping on " + ("Interrupt" if sig == signal.SIGINT else "Terminated"),
                              c.log())
                # The page says that it lost the collector, and tries again.
                self.browser.wait_for(lambda: "reconnecting" in self.browser.find("#status").text,
                                      what="the page to see the stop")
                self.browser.open("about:blank")

    def test_a_page_follows_a_collector_started_again_on_its_address(self):
        # A loopback address of its own: between the two collectors no
        # other test's connection, which comes from 127.0.0.1, can take the
        # port.
        host = "127.%d.%d.%d" % tuple(random.randrange(1, 255) for _ in range(3))
        port = webdriver.free_port(host)
        first = self.collector({}, ["--ui", "%s:%d" % (host, port)])
        self.expect_stopped_stream(first.url)  # between the two
        first.send([record("old %d" % i) for i in range(5)])
        self.open(first)
        self.wait_rows(["old 4", "old 3", "old 2", "old 1", "old 0"])
        self.live()
        self.assertEqual(first.stop(), 0)
        second = self.collector({}, ["--ui", "%s:%d" % (host, port)])
        # More records than the page had, so that their numbers alone would
        # not tell the runs apart.
        second.send([record("new %d" % i) for i in range(7)])
        # Its records are numbered from 1 again: the page shows them, not
        # what it had, rather than wait for a number beyond the old ones.
        self.wait_rows(["new %d" % i for i in range(6, -1, -1)])
        self.assertEqual(self.seqs(), list(range(7, 0, -1)))

    def test_a_foreign_host_is_refused(self):
        c = self.collector({})
        c.send([record("secret")])
        # The refused page's 403 is an error in the console, as it should be.
        self.expected_errors.append(
            r"http://rebind\.test:%d/\S* - Failed to load resource: the server responded with "
            r"a status of 403 \(Forbidden\)" % c.page_port)
        # Through a name that resolves here but is not the page's: a page of
        # another site that rebinds its name cannot read the records.
        self.browser.open("http://rebind.test:%d/" % c.page_port)
        body = self.browser.find("body").text
        self.assertIn("answers to its own address and to loopback names only", body)
        self.assertNotIn("secret", body)
        for path in ["/", "/api/records", "/api/live", "/api/catalogue", "/page.js"]:
            with self.subTest(path=path):
                connection = http.client.HTTPConnection("127.0.0.1", c.page_port,
                                                        timeout=webdriver.WAIT_SECONDS)
                connection.request("GET", path, headers={"Host": "rebind.test:%d" % c.page_port})
                response = connection.getresponse()
                self.assertEqual(response.status, 403)
                self.assertNotIn(b"secret", response.read())
                connection.close()
        # Loopback names are the page's own, whatever the port; the page's
        # answers say what may run in them.
        for host in ["127.0.0.1:%d" % c.page_port, "localhost:%d" % c.page_port, "127.0.0.2:1"]:
            connection = http.client.HTTPConnection("127.0.0.1", c.page_port,
                                                    timeout=webdriver.WAIT_SECONDS)
            connection.request("GET", "/", headers={"Host": host})
            response = connection.getresponse()
            response.read()
            self.assertEqual(response.status, 200, host)
            self.assertIn("script-src 'self'", response.getheader("Content-Security-Policy"))
            self.assertNotIn("unsafe-inline", response.getheader("Content-Security-Policy"))
            self.assertEqual(response.getheader("X-Content-Type-Options"), "nosniff")
            connection.close()
        # The page only reads.
        connection = http.client.HTTPConnection("127.0.0.1", c.page_port,
                                                timeout=webdriver.WAIT_SECONDS)
        connection.request("POST", "/api/catalogue", body=b"{}")
        self.assertEqual(connection.getresponse().status, 405)
        connection.close()
        self.assertEqual(c.lines, ["#1 1718000000123 info [orders] secret\n"])

    # ---- bounds, whatever the clients do ----

    def test_a_huge_value_is_cut_and_comes_whole_on_request(self):
        c = self.collector({})
        huge = "\x01" * 2000000  # "\u0001" in JSON: six bytes a character
        c.send([record(huge, keys={"blob": s(huge)}) for _ in range(3)] + [record("small")])
        answer, _ = http_get(c.page_port, "/api/records?limit=2000")
        page = json.loads(answer)
        self.assertLess(len(answer), 64 * 1024)  # against 72 MB whole before
        self.assertEqual([r["message"] for r in page["records"]][0], "small")
        cut = page["records"][1]
        self.assertEqual(cut["message"], "\x01" * 1024)
        self.assertEqual(cut["cut"], {"message": 2000000, "fields.0.value": 2000000})
        whole, headers = http_get(c.page_port, "/api/value?seq=%d&part=message" % cut["seq"])
        self.assertEqual(whole, huge.encode())
        self.assertIn("script-src 'self'", headers["content-security-policy"])
        self.assertTrue(headers["content-type"].startswith("text/plain"))
        for query in ["seq=99&part=message", "seq=2&part=fields.7.value", "seq=x", ""]:
            with self.subTest(query=query):
                status, _, _ = raw_request(c.page_port, "GET /api/value?%s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                                           % query)
                self.assertIn(status, (400, 404))
        # In the page: the row shows the cut, the record's details give the
        # whole value on a click.
        self.open(c)
        self.wait_rows(["small"] + ["\x01" * 1024 + "\u2026 (2000000 bytes)"] * 3)
        self.browser.find("#records tr.record:nth-child(2) td.message").click()
        details = self.browser.find("#records tr.details")
        self.assertEqual(len(details.find_all("button.whole")), 2)  # the message and the value
        details.find("button.whole").click()
        self.browser.wait_for(lambda: self.browser.run(
            "return [...document.querySelectorAll('#records tr.details td.value span')]"
            ".some(s => s.textContent.length === 2000000)"), 20, "the whole message")

    def test_many_headers_a_long_head_and_a_bad_request_get_the_pages_headers(self):
        c = self.collector({})
        many = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n" + "X-A: b\r\n" * 200 + "\r\n"
        long_line = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: " + "b" * 40000 + "\r\n\r\n"
        endless = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n" + "X-A: b\r\n" * 1000000
        peak = vm_kib(c, "VmHWM")
        cases = [
            (many, 431),
            (long_line, 431),
            (endless, 431),  # the head never ends: cut at its bound, not read on
            ("GET /" + "a" * 9000 + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 414),
            ("NONSENSE\r\n\r\n", 400),
            ("GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 404),
            ("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n" + "X-A: b\r\n" * 50 + "\r\n", 200),
        ]
        for request, expected in cases:
            with self.subTest(request=request[:40], status=expected):
                status, headers, _ = raw_request(c.page_port, request, whole=False)
                self.assertEqual(status, expected)
                self.assertIn("script-src 'self'", headers.get("content-security-policy", ""))
                self.assertEqual(headers.get("x-content-type-options"), "nosniff")
        # Nothing of the endless head is kept beyond its bound.
        self.assertLess(vm_kib(c, "VmHWM") - peak, 16 * 1024)

    def test_a_request_from_another_site_is_refused(self):
        c = self.collector({})
        c.send([record("secret")])
        own = "http://127.0.0.1:%d" % c.page_port
        cases = [
            ({"Sec-Fetch-Site": "cross-site"}, 403),
            ({"Sec-Fetch-Site": "same-site"}, 403),  # another port's page
            ({"Origin": "http://evil.example"}, 403),
            ({"Origin": "null"}, 403),
            ({"Sec-Fetch-Site": "same-origin", "Origin": own}, 200),
            ({"Sec-Fetch-Site": "none"}, 200),
        ]
        for path in ["/api/records", "/api/catalogue", "/api/live?after=0", "/"]:
            for headers, expected in cases:
                with self.subTest(path=path, headers=headers):
                    text = "GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%sConnection: close\r\n\r\n" % (
                        path, c.page_port, "".join("%s: %s\r\n" % h for h in headers.items()))
                    status, answer_headers, body = raw_request(c.page_port, text, whole=expected == 403)
                    self.assertEqual(status, expected)
                    self.assertIn("script-src 'self'", answer_headers["content-security-policy"])
                    if expected == 403:
                        self.assertNotIn(b"secret", body)
        # A page of another origin, in chromium: its no-cors requests for
        # live streams are sent, and refused at once. Were they served,
        # they would hold every stream this address may open.
        other = OtherSite("<script src=/attack.js></script>",
                          "for (let i = 0; i < 6; i++) fetch('%s/api/live?after=0', {mode: 'no-cors'})"
                          ".then(() => document.title += 'sent ');" % own)
        try:
            self.browser.open("http://rebind.test:%d/" % other.port)
            self.browser.wait_for(lambda: self.browser.run("return document.title.split('sent').length - 1") == 6,
                                  15, "the other site's requests")
            status, _, _ = raw_request(
                c.page_port, "GET /api/live?after=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", whole=False)
            self.assertEqual(status, 200)
        finally:
            self.browser.open("about:blank")
            other.close()
        self.browser.console()  # what the other site's page did is its own

    def test_slow_clients_and_open_live_streams_leave_room_for_a_request(self):
        c = self.collector({})
        c.send([record("r%d" % i) for i in range(5)])
        # Sixteen connections that send a line of their head every 4 s.
        slow = []
        for _ in range(16):
            sock = socket.create_connection(("127.0.0.1", c.page_port), timeout=30)
            sock.sendall(b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            slow.append(sock)
        stop = threading.Event()
        dripped = threading.Event()

        def drip():
            while not stop.wait(4):
                for sock in slow:
                    try:
                        sock.sendall(b"X-Slow: 1\r\n")
                    except OSError:
                        pass
                dripped.set()
        dripper = threading.Thread(target=drip, daemon=True)
        dripper.start()
        # Sixteen live streams, each read: those beyond the caps are refused.
        streams, statuses = [], []
        for _ in range(16):
            connection = http.client.HTTPConnection("127.0.0.1", c.page_port, timeout=30)
            connection.request("GET", "/api/live?after=0")
            response = connection.getresponse()
            statuses.append(response.status)
            if response.status == 200:
                response.read1(64)
                streams.append((connection, response))
            else:
                response.read()
                connection.close()
        try:
            self.assertEqual(statuses.count(200), 6, statuses)  # from one address
            self.assertEqual(set(statuses[6:]), {429}, statuses)
            for _ in range(3):
                body, _ = http_get(c.page_port, "/api/status")
                self.assertEqual(json.loads(body)["last"], 5)
            # The slow heads are cut at their bound, with a 408, a line every
            # 4 s notwithstanding. (No line after that: one that came after
            # the close would make the socket drop the 408 unread.)
            self.assertTrue(dripped.wait(30))
            stop.set()
            dripper.join(30)
            for sock in slow:
                answer = b""
                while True:
                    data = sock.recv(4096)
                    if not data:
                        break
                    answer += data
                self.assertTrue(answer.startswith(b"HTTP/1.1 408 "), answer)
        finally:
            stop.set()
            for sock in slow:
                sock.close()
            for connection, _ in streams:
                connection.close()

    def test_a_live_stream_whose_reader_does_not_read_is_dropped(self):
        c = self.collector({})
        readers = []
        for _ in range(6):  # as many as one address may open
            sock = socket.socket()
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            sock.settimeout(30)
            sock.connect(("127.0.0.1", c.page_port))
            sock.sendall(b"GET /api/live?after=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            readers.append(sock)
        try:
            # Records whose events fill what the sockets hold many times over.
            for _ in range(3):
                c.send([record("m" * 1000 + str(i)) for i in range(2000)], valve=True)

            def six_open():
                """Whether six new live streams open at once: the address's
                cap, so the six that do not read are gone."""
                opened = []
                try:
                    for _ in range(6):
                        sock = socket.create_connection(("127.0.0.1", c.page_port), timeout=30)
                        opened.append(sock)
                        sock.sendall(b"GET /api/live?after=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                        head = b""
                        while b"\r\n\r\n" not in head:
                            data = sock.recv(4096)
                            if not data:
                                return False
                            head += data
                        if not head.startswith(b"HTTP/1.1 200 "):
                            return False
                    return True
                finally:
                    for sock in opened:
                        sock.close()
            # The streams that do not read are dropped, and new ones open.
            self.browser.wait_for(six_open, 60, "six live streams once the others were dropped")
            for sock in readers:
                received = 0
                while True:
                    data = sock.recv(65536)
                    if not data:
                        break
                    received += len(data)
                self.assertLess(received, 8 * 1024 * 1024)  # what the sockets held, and no more
        finally:
            for sock in readers:
                sock.close()

    def test_a_long_catalogue_and_a_record_with_many_keys(self):
        fields = {"ctxf%06d" % i: "String" for i in range(126000)}
        c = self.collector(fields)
        keys = {"k%06d" % i: s("v") for i in range(200000)}
        c.send([record("many keys", keys=keys)])
        self.open(c, "?view=catalogue")
        self.browser.wait_for(lambda: "126000 fields in catalogue.json" in
                              self.browser.find("#catalogue-summary").text, 30, "the catalogue's summary")
        summary = self.browser.find("#catalogue-summary").text
        self.assertIn("200000 fields logged that it lacks", summary)
        self.assertNotIn(c.dir, summary)  # the file's name, not where it is

        def rows(id):
            return self.browser.run("return [...document.querySelectorAll('#%s tbody tr')]"
                                    ".map(tr => tr.textContent)" % id)
        self.browser.wait_for(lambda: len(rows("catalogue")) == 1001, 30, "the catalogue's rows")
        self.assertEqual(rows("catalogue")[-1], "125000 more: a name narrows the list")
        self.assertEqual(rows("lacking")[-1], "199000 more")
        self.assertEqual(rows("unused")[-1], "125000 more")
        # A name narrows it, on the collector's side.
        self.browser.find("#catalogue-filter").type("f12599")
        self.browser.wait_for(lambda: len(rows("catalogue")) == 10, 30, "the narrowed list")
        self.assertTrue(all(r.startswith("ctxf12599") for r in rows("catalogue")))
        # The record with 200,000 keys shows its first ones and counts the rest.
        self.open(c)
        self.wait_rows(["many keys"])
        shown = self.browser.run("return document.querySelectorAll('#records tr.record .field').length")
        self.assertEqual(shown, 100)
        self.assertIn("199900 more fields", self.browser.find("#records tr.record").text)
        self.browser.find("#records tr.record td.message").click()
        self.assertIn("199900 more fields not shown", self.browser.find("#records tr.details").text)


    def test_pages_of_history_beyond_the_cap_are_refused_and_a_request_still_gets_through(self):
        c = self.collector({})
        c.send([record("r%d" % i) for i in range(10000)], valve=True)
        statuses = []
        lock = threading.Lock()

        def look():
            # A text that no record holds: each looks at every kept record,
            # and waits for its share of the budget.
            status, _, _ = raw_request(
                c.page_port, "GET /api/records?limit=2000&q=zzzz HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                "Connection: close\r\n\r\n")
            with lock:
                statuses.append(status)
        lookers = [threading.Thread(target=look) for _ in range(16)]
        for looker in lookers:
            looker.start()
        body, _ = http_get(c.page_port, "/api/status")
        self.assertEqual(json.loads(body)["last"], 10000)
        for looker in lookers:
            looker.join(60)
        self.assertEqual(len(statuses), 16)
        self.assertEqual(set(statuses), {200, 503}, statuses)
        self.assertGreaterEqual(statuses.count(200), 4)

def http_get(port, path):
    """The body and the headers (their names in lower case) of a GET that
    must answer 200."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    connection.request("GET", path)
    response = connection.getresponse()
    body = response.read()
    connection.close()
    if response.status != 200:
        raise AssertionError("GET %s: %d %s" % (path, response.status, body[:200]))
    return body, {k.lower(): v for k, v in response.getheaders()}


def raw_request(port, text, whole=True):
    """Sends `text` as it is (what it can of it before the collector
    answers) and reads the answer's status and headers, and with `whole`
    its body to the end of the connection."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=30)
    try:
        data = text.encode()
        try:
            sock.sendall(data)
        except OSError:
            pass  # the collector answered, and closed, before the end
        answer = b""
        while b"\r\n\r\n" not in answer or whole:
            try:
                chunk = sock.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            answer += chunk
        head, _, body = answer.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split()[1])
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        return status, headers, body
    finally:
        sock.close()


def vm_kib(collector, name):
    """A figure of the collector's memory from /proc (VmRSS, VmHWM), in KiB."""
    with open("/proc/%d/status" % collector.process.pid) as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    raise AssertionError("no " + name)


class OtherSite:
    """Another site's page on a loopback port of its own: `page` at /, and
    `script` at /attack.js."""

    def __init__(self, page, script):
        import http.server

        files = {"/": ("text/html", page), "/attack.js": ("text/javascript", script)}

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                kind, text = files.get(self.path, ("text/plain", ""))
                body = text.encode()
                self.send_response(200 if self.path in files else 404)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def main():
    global BUILD
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
