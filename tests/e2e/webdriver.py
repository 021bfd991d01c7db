"""A small W3C WebDriver client (standard library only) for WebKitWebDriver, which starts the
application binary itself and drives its web view."""
import base64
import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request

from e2e_env import Timeout, wait_until

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(RuntimeError):
    def __init__(self, status, error, message):
        super().__init__(f"WebDriver {status} {error}: {message}")
        self.error = error


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    """The WebKitWebDriver process, listening on a free loopback port."""

    def __init__(self, desktop, binary="/usr/bin/WebKitWebDriver"):
        self.port = free_port()
        self.log_path = desktop.root / f"webdriver-{self.port}.log"
        log = open(self.log_path, "wb")
        self.process = desktop._spawn([binary, f"--port={self.port}", "--host=local"], stdout=log,
                                      stderr=subprocess.STDOUT)
        log.close()

        def listening():
            with socket.create_connection(("127.0.0.1", self.port), 0.5):
                return True
        wait_until(listening, 30, "WebKitWebDriver to listen")

    def request(self, method, path, body=None, timeout=120):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                         headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as answer:
                return json.loads(answer.read() or b"{}").get("value")
        except urllib.error.HTTPError as failure:
            text = failure.read().decode(errors="replace")
            try:
                value = json.loads(text)["value"]
                raise WebDriverError(failure.code, value.get("error"), value.get("message")) from None
            except (ValueError, KeyError, TypeError):
                raise WebDriverError(failure.code, "unknown", text) from None

    def new_session(self, binary, args=("--automation",)):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": str(binary), "args": list(args)},
            "unhandledPromptBehavior": "ignore"}}}
        value = self.request("POST", "/session", caps)
        return Session(self, value["sessionId"], value.get("capabilities", {}))

    def log_tail(self, size=4000):
        try:
            return self.log_path.read_bytes()[-size:].decode(errors="replace")
        except OSError:
            return ""


class Element:
    def __init__(self, session, ident):
        self.session = session
        self.id = ident

    def _path(self, suffix=""):
        return f"/element/{self.id}{suffix}"

    def click(self):
        self.session.call("POST", self._path("/click"), {})

    def clear(self):
        self.session.call("POST", self._path("/clear"), {})

    def send_keys(self, text):
        self.session.call("POST", self._path("/value"), {"text": text})

    @property
    def text(self):
        return self.session.call("GET", self._path("/text"))

    def prop(self, name):
        return self.session.call("GET", self._path(f"/property/{name}"))

    def enabled(self):
        return self.session.call("GET", self._path("/enabled"))

    def selected(self):
        return self.session.call("GET", self._path("/selected"))

    def rect(self):
        return self.session.call("GET", self._path("/rect"))


class Session:
    def __init__(self, driver, session_id, capabilities):
        self.driver = driver
        self.id = session_id
        self.capabilities = capabilities

    def call(self, method, suffix, body=None, timeout=120):
        return self.driver.request(method, f"/session/{self.id}{suffix}", body, timeout)

    def _wrap(self, value):
        if isinstance(value, dict) and ELEMENT_KEY in value:
            return Element(self, value[ELEMENT_KEY])
        if isinstance(value, list):
            return [self._wrap(v) for v in value]
        return value

    def execute(self, script, *args):
        args = [{ELEMENT_KEY: a.id} if isinstance(a, Element) else a for a in args]
        return self._wrap(self.call("POST", "/execute/sync", {"script": script, "args": args}))

    def execute_async(self, script, *args, timeout=60):
        self.call("POST", "/timeouts", {"script": int(timeout * 1000)})
        return self._wrap(self.call("POST", "/execute/async", {"script": script, "args": list(args)},
                                    timeout=timeout + 30))

    def find(self, css):
        return Element(self, self.call("POST", "/element", {"using": "css selector", "value": css})[ELEMENT_KEY])

    def find_all(self, css):
        found = self.call("POST", "/elements", {"using": "css selector", "value": css})
        return [Element(self, f[ELEMENT_KEY]) for f in found]

    def find_xpath(self, xpath):
        return Element(self, self.call("POST", "/element", {"using": "xpath", "value": xpath})[ELEMENT_KEY])

    def button(self, label):
        """The button whose visible text is exactly `label` (the page's Thai texts)."""
        literal = "concat('" + "', \"'\", '".join(label.split("'")) + "', '')" if "'" in label else f"'{label}'"
        return self.find_xpath(f"//button[normalize-space(.)={literal}]")

    def url(self):
        return self.call("GET", "/url")

    def title(self):
        return self.call("GET", "/title")

    def window_handles(self):
        return self.call("GET", "/window/handles")

    def screenshot(self, path):
        data = self.call("GET", "/screenshot")
        with open(path, "wb") as out:
            out.write(base64.b64decode(data))

    def wait_for(self, script, timeout, what, *args):
        """Polls a page script until it returns a truthy value, which is returned."""
        return wait_until(lambda: self.execute(script, *args), timeout, what, interval=0.2)

    def delete(self):
        try:
            self.call("DELETE", "", timeout=30)
        except (WebDriverError, OSError):
            pass
