"""A small W3C WebDriver client for headless Chromium through chromedriver.

Only what the browser test needs: open a page, run a script in it, take a
screenshot, read the browser's console log. Standard library only.
"""

import base64
import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"

# The machine has no network: nothing in the browser may try to reach one.
CHROMIUM_ARGS = [
    "--headless",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-dev-shm-usage",
    "--window-size=1400,1000",
]


class WebDriverError(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, condition, timeout, interval=0.25):
    """condition() until it gives a true value, which is returned; the last
    value (or error) is named when the time runs out."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        try:
            value = condition()
            if value:
                return value
            last = value
        except (AssertionError, WebDriverError) as error:
            last = error
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}; last seen: {last!r}")
        time.sleep(interval)


class Browser:
    """One chromedriver process and one headless Chromium session."""

    def __init__(self, profile_dir, log_path, startup_timeout=120):
        for program in (CHROMIUM, CHROMEDRIVER):
            if not os.access(program, os.X_OK):
                raise WebDriverError(f"{program} is missing: scripts/install-deps installs chromium and chromium-driver")
        self.port = free_port()
        self.driver = subprocess.Popen([CHROMEDRIVER, f"--port={self.port}", f"--log-path={log_path}"],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.session = None
        try:
            wait_for("chromedriver to answer", self._ready, startup_timeout)
            args = CHROMIUM_ARGS + [f"--user-data-dir={profile_dir}"]
            if os.geteuid() == 0:
                args.append("--no-sandbox")  # Chromium's sandbox refuses to run as root
            capabilities = {"capabilities": {"alwaysMatch": {
                "browserName": "chrome",
                "goog:chromeOptions": {"binary": CHROMIUM, "args": args},
                "goog:loggingPrefs": {"browser": "ALL"},
                "timeouts": {"pageLoad": 120000, "script": 60000},
            }}}
            self.session = self._call("POST", "/session", capabilities, timeout=startup_timeout)["sessionId"]
        except BaseException:
            self._stop_driver()
            raise

    def _ready(self):
        try:
            return self._call("GET", "/status", timeout=5).get("ready")
        except (OSError, WebDriverError):
            return False

    def _call(self, method, path, body=None, timeout=150):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as answer:
                return json.load(answer)["value"]
        except urllib.error.HTTPError as error:
            detail = error.read().decode(errors="replace")
            raise WebDriverError(f"{method} {path}: {error.code} {detail[:500]}") from None

    def _session_call(self, method, path, body=None):
        return self._call(method, f"/session/{self.session}{path}", body)

    def open(self, url):
        self._session_call("POST", "/url", {"url": url})

    def url(self):
        return self._session_call("GET", "/url")

    def run(self, script, *args):
        """The value of a script's return statement, run in the page."""
        return self._session_call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def screenshot(self, path):
        with open(path, "wb") as out:
            out.write(base64.b64decode(self._session_call("GET", "/screenshot")))

    def console_errors(self):
        """The browser log's SEVERE entries since the last call (failed
        requests, uncaught errors, console.error)."""
        entries = self._session_call("POST", "/se/log", {"type": "browser"})
        return [entry["message"] for entry in entries if entry.get("level") == "SEVERE"]

    def quit(self):
        try:
            if self.session:
                self._session_call("DELETE", "")
        except (OSError, WebDriverError):
            pass
        finally:
            self._stop_driver()

    def _stop_driver(self):
        self.driver.terminate()
        try:
            self.driver.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.driver.kill()
            self.driver.wait()
