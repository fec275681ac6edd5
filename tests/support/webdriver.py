"""A small client of the W3C WebDriver protocol, for Debian's chromium driven
by chromedriver: what the page's tests need (open an address, find, read,
click and type, run a script, take a screenshot) and nothing else, on
Python's standard library alone.

The browser is found on PATH (chromium, chromium-browser) unless
FU_CHROMIUM names it, and the driver likewise (chromedriver, or
FU_CHROMEDRIVER). It runs headless in a profile of its own that is removed
at the end, with the switches that keep it off the network, and without its
sandbox only when run as root, where chromium does not start with it.
"""

import base64
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

# The bound on a wait for something the page is to do. A page that gets
# there does within a second or two, but a machine of 2 cores running the
# whole suite beside it may hold a step up for many seconds; a page that
# never gets there fails all the same, only later.
WAIT_SECONDS = 60


class WebDriverError(Exception):
    pass


def find_program(setting, names):
    """The program that the environment variable `setting` names, else the
    first of `names` on PATH; None when there is none."""
    chosen = os.environ.get(setting)
    if chosen:
        return chosen
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    return None


def free_port(host="127.0.0.1"):
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


class Element:
    def __init__(self, browser, element_id):
        self.browser = browser
        self.id = element_id

    def _call(self, method, path, body=None):
        return self.browser._call(method, "/element/" + self.id + path, body)

    @property
    def text(self):
        return self._call("GET", "/text")

    def click(self):
        self._call("POST", "/click", {})

    def clear(self):
        self._call("POST", "/clear", {})

    def type(self, text):
        self._call("POST", "/value", {"text": text})

    def attribute(self, name):
        return self._call("GET", "/property/" + name)

    def find(self, css):
        found = self._call("POST", "/element", {"using": "css selector", "value": css})
        return Element(self.browser, found[ELEMENT])

    def find_all(self, css):
        found = self._call("POST", "/elements", {"using": "css selector", "value": css})
        return [Element(self.browser, f[ELEMENT]) for f in found]


class Browser:
    """One headless chromium with one window, driven through chromedriver."""

    def __init__(self, extra_args=(), width=1400, height=900):
        chromium = find_program("FU_CHROMIUM", ["chromium", "chromium-browser"])
        driver = find_program("FU_CHROMEDRIVER", ["chromedriver"])
        if chromium is None or driver is None:
            raise WebDriverError(
                "chromium and chromedriver are needed (Debian's chromium and chromium-driver, "
                "which scripts/setup installs; or FU_CHROMIUM and FU_CHROMEDRIVER)")
        self.profile = tempfile.mkdtemp(prefix="fu-chromium-")
        port = free_port()
        self.driver_log = open(os.path.join(self.profile, "chromedriver.log"), "w")
        self.driver = subprocess.Popen(
            [driver, "--port=%d" % port, "--allowed-ips=127.0.0.1"],
            stdout=self.driver_log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.base = "http://127.0.0.1:%d" % port
        args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-dev-shm-usage",
                "--user-data-dir=" + os.path.join(self.profile, "data"),
                "--window-size=%d,%d" % (width, height)]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            args.append("--no-sandbox")  # chromium refuses to start as root with it
        args.extend(extra_args)
        deadline = time.time() + WAIT_SECONDS
        while True:
            try:
                urllib.request.urlopen(self.base + "/status", timeout=5).read()
                break
            except (urllib.error.URLError, ConnectionError, OSError):
                if time.time() > deadline or self.driver.poll() is not None:
                    self.close()
                    raise WebDriverError("chromedriver did not start")
                time.sleep(0.05)
        caps = {"capabilities": {"alwaysMatch": {
            "browserName": "chrome",
            "goog:chromeOptions": {"binary": chromium, "args": args},
            "goog:loggingPrefs": {"browser": "ALL"},
        }}}
        self.session = None
        try:
            reply = self._raw("POST", "/session", caps)
        except WebDriverError:
            self.close()
            raise
        self.session = reply["sessionId"]

    def _raw(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            # A new session starts chromium, which takes longest.
            with urllib.request.urlopen(request, timeout=2 * WAIT_SECONDS) as response:
                reply = json.loads(response.read() or b"{}")
        except urllib.error.HTTPError as e:
            reply = json.loads(e.read() or b"{}")
            value = reply.get("value", {})
            raise WebDriverError("%s %s: %s: %s" % (method, path, value.get("error"),
                                                    value.get("message", "")[:500]))
        return reply.get("value", reply)

    def _call(self, method, path, body=None):
        return self._raw(method, "/session/" + self.session + path, body)

    def open(self, url):
        self._call("POST", "/url", {"url": url})

    @property
    def url(self):
        return self._call("GET", "/url")

    def find(self, css):
        found = self._call("POST", "/element", {"using": "css selector", "value": css})
        return Element(self, found[ELEMENT])

    def find_all(self, css):
        found = self._call("POST", "/elements", {"using": "css selector", "value": css})
        return [Element(self, f[ELEMENT]) for f in found]

    def run(self, script, *args):
        """Runs `script` (a function body) in the page; its return value."""
        return self._call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def back(self):
        self._call("POST", "/back", {})

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self._call("GET", "/screenshot")))

    def console(self):
        """The browser's console messages since the last call: errors, and
        what the Content-Security-Policy refused."""
        return self._call("POST", "/se/log", {"type": "browser"})

    def wait_for(self, condition, timeout=WAIT_SECONDS, what="the condition"):
        """Calls `condition` until it returns something true; that value.
        `what` names what was waited for in the failure, and may be a
        function, called then, to say how things stood at the end."""
        deadline = time.time() + timeout
        last_error = None
        while time.time() < deadline:
            try:
                value = condition()
                if value:
                    return value
            except WebDriverError as e:
                last_error = e
            time.sleep(0.05)
        raise AssertionError("timed out after %d s waiting for %s%s" % (
            timeout, what() if callable(what) else what,
            " (last error: %s)" % last_error if last_error else ""))

    def close(self):
        if getattr(self, "session", None):
            try:
                self._raw("DELETE", "/session/" + self.session)
            except (WebDriverError, OSError):
                pass
            self.session = None
        if self.driver.poll() is None:
            self.driver.terminate()
            try:
                self.driver.wait(10)
            except subprocess.TimeoutExpired:
                self.driver.kill()
                self.driver.wait()
        self.driver_log.close()
        shutil.rmtree(self.profile, ignore_errors=True)
