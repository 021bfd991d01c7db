"""The application as a user sees it: started by WebKitWebDriver inside a private desktop,
operated through its page (clicks and typing) and its native GTK dialogs (xdotool)."""
import json
import os
import subprocess
import threading
import time
import unittest
from pathlib import Path

import e2e_env
from e2e_env import Desktop, PortalFake, Timeout, wait_until
from webdriver import Driver, WebDriverError

STATUS = '[data-testid="status"]'

# Hang guards (seconds): generous bounds on things that normally take a moment.
START_TIMEOUT = 60
JOB_TIMEOUT = 150
DIALOG_TIMEOUT = 30
DRAG_PYTHON = "/usr/bin/python3"  # Debian's python3, which has the GTK bindings (python3-gi)


def skip_reason():
    if os.environ.get("MORVANE_UNIT_ONLY") == "1":
        return "unit-only build"
    for tool in ("/usr/bin/WebKitWebDriver", "/usr/bin/xdotool", "/usr/bin/Xvfb"):
        if not Path(tool).exists():
            return f"{tool} is not installed"
    if not e2e_env.app_binary().exists():
        return f"the application binary {e2e_env.app_binary()} is not built"
    return None


class App:
    """One run of the application binary, driven through WebDriver."""

    def __init__(self, desktop, portal_origin=None, extra_env=None):
        self.desktop = desktop
        saved = dict(desktop.env)
        if portal_origin:
            desktop.env["MORVANE_PORTAL_ORIGIN"] = portal_origin
        desktop.env.update(extra_env or {})
        try:
            # The driver passes its environment on to the application it starts.
            self.driver = Driver(desktop)
        finally:
            desktop.env.clear()
            desktop.env.update(saved)
        try:
            self.session = self.driver.new_session(e2e_env.app_binary())
        except Exception as error:
            raise AssertionError(f"the application did not start under WebDriver: {error}\n"
                                 f"driver log:\n{self.driver.log_tail()}") from None
        self.wait_for("return document.readyState === 'complete' && !!document.querySelector('#username')",
                      START_TIMEOUT, "the page to render")

    # ---- page access ----
    def js(self, script, *args):
        return self.session.execute(script, *args)

    def wait_for(self, script, timeout, what, *args):
        return self.session.wait_for(script, timeout, what, *args)

    def status(self):
        return self.js(f"return document.querySelector('{STATUS}').textContent")

    def log_lines(self):
        """The log panel's lines as (text, class, colour class) in order."""
        return [tuple(x) for x in self.js(
            "return Array.from(document.querySelectorAll('[data-testid=\"log-line\"]'))"
            ".map(e => [e.textContent, e.dataset.cls, e.className])")]

    def value(self, css):
        return self.js("return document.querySelector(arguments[0]).value", css)

    def checked(self, css):
        return self.js("return document.querySelector(arguments[0]).checked", css)

    def contract_options(self):
        return [tuple(x) for x in self.js(
            "return Array.from(document.querySelectorAll('#contract option')).map(o => [o.value, o.text])")]

    def wait_status(self, test, timeout, what):
        """Waits until the status line passes `test` and returns it."""
        seen = []

        def check():
            text = self.status()
            if not seen or seen[-1] != text:
                seen.append(text)
            return text if test(text) else None
        try:
            return wait_until(check, timeout, what, interval=0.2)
        except Timeout as error:
            raise Timeout(f"{error}; status texts seen: {seen}; log: {self.log_lines()}") from None

    def type_into(self, css, text):
        element = self.session.find(css)
        element.click()
        element.clear()
        element.send_keys(text)
        got = self.value(css)
        if got != text:
            raise AssertionError(f"typing into {css} gave {got!r}, not {text!r}")

    def checkbox(self, label):
        return self.session.find_xpath(f"//label[.//span[normalize-space(.)='{label}']]//input[@type='checkbox']")

    def is_ticked(self, label):
        return self.checkbox(label).prop("checked")

    def set_checkbox(self, label, wanted):
        if self.is_ticked(label) != wanted:
            self.checkbox(label).click()
        wait_until(lambda: self.is_ticked(label) == wanted, 10, f"{label} to be {'ticked' if wanted else 'cleared'}")

    def click(self, label):
        self.session.button(label).click()

    def tab(self, label):
        self.session.find_xpath(f"//button[@role='tab'][.//span[normalize-space(.)='{label}']]").click()
        self.wait_for("return Array.from(document.querySelectorAll('[role=tab]'))"
                      ".some(t => t.getAttribute('aria-selected') === 'true' && t.textContent.includes(arguments[0]))",
                      10, f"tab {label}", label)

    def choose_contract(self, value):
        option = self.session.find(f'#contract option[value="{value}"]')
        self.session.find("#contract").click()
        option.click()
        self.wait_for("return document.querySelector('#contract').value === arguments[0]", 10,
                      f"contract {value}", value)

    # ---- native dialogs, answered through the GTK dialog itself ----
    def _answer_dialog(self, title, first_keys, path):
        """Types `path` into the GTK dialog `title` and presses Return until the dialog takes it,
        as a user does when the dialog is still busy looking the typed path up."""
        window = self.desktop.find_window(title, DIALOG_TIMEOUT)
        self.desktop.focus_and_type(window, keys_before=first_keys, text=str(path))
        for _ in range(20):
            try:
                self.desktop.focus_and_type(window, keys_after=("Return",))
            except (RuntimeError, Timeout):
                if not self.desktop.window_exists(window):
                    return  # the previous Return closed it
                raise
            try:
                self.desktop.window_gone(window, 1.5)
                return
            except Timeout:
                continue
        self.desktop.window_gone(window, DIALOG_TIMEOUT)

    def answer_save_dialog(self, path, title="Save"):
        # The name field has the focus with the suggested name: replace it by the full path.
        self._answer_dialog(title, ("ctrl+a",), path)

    def answer_open_dialog(self, path, title="Open"):
        # Ctrl+L opens the location field, where a full path can be typed.
        self._answer_dialog(title, ("ctrl+l", "ctrl+a"), path)

    def cancel_dialog(self, title):
        window = self.desktop.find_window(title, DIALOG_TIMEOUT)
        self.desktop.focus_and_type(window, keys_after=("Escape",))
        self.desktop.window_gone(window, DIALOG_TIMEOUT)

    # ---- a real file drop, from a drag source window next to the application ----
    def drop_files(self, paths):
        """Drags `paths` with the mouse from a file-offering window onto the application window
        and releases them there."""
        return self.drop([*map(str, paths)])

    def drop(self, source_args):
        """Drags what drag_source.py offers for `source_args` onto the drop zone and releases it."""
        source = subprocess.Popen([DRAG_PYTHON, str(Path(__file__).with_name("drag_source.py")), "850", "100",
                                   *source_args], env=self.desktop.env, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)
        try:
            self.desktop.find_window("morvane drag source", DIALOG_TIMEOUT)
            target = self.desktop.find_window("Vorta Billing", DIALOG_TIMEOUT)
            geometry = self.desktop.xdotool("getwindowgeometry", target)
            x0, y0 = (int(v) for v in geometry.split("Position: ")[1].split(" ")[0].split(","))
            zone = self.session.find('[data-testid="drop-zone"]').rect()
            tx, ty = x0 + int(zone["x"] + zone["width"] / 2), y0 + int(zone["y"] + zone["height"] / 2)
            self.desktop.xdotool("mousemove", "--sync", 930, 180)
            self.desktop.xdotool("mousedown", 1)
            # A hand moving across the screen: the drag starts past GTK's threshold, then travels.
            steps = 12
            for i in range(1, steps + 1):
                self.desktop.xdotool("mousemove", "--sync", 930 + (tx - 930) * i // steps, 180 + (ty - 180) * i // steps)
                time.sleep(0.05)
            self.desktop.xdotool("mouseup", 1)
            line = wait_until(lambda: source.stdout.readline().strip() == "dropped", DIALOG_TIMEOUT,
                              "the drag to end")
            return line
        finally:
            source.terminate()
            source.wait(10)
            source.stdout.close()

    def screenshot(self, path):
        try:
            self.session.screenshot(path)
        except Exception:
            pass

    def close(self):
        self.session.delete()
        if self.driver.process.poll() is None:
            self.driver.process.terminate()
            try:
                self.driver.process.wait(10)
            except subprocess.TimeoutExpired:
                self.driver.process.kill()
                self.driver.process.wait()


# Shortcuts that every script evaluated through HookedWindow.call can use.
PAGE_HELPERS = (
    "const $ = (s) => document.querySelector(s);"
    "const setText = (s, v) => { const e = $(s); Object.getOwnPropertyDescriptor(HTMLInputElement.prototype,"
    " 'value').set.call(e, v); e.dispatchEvent(new Event('input', {bubbles: true})); return e.value; };"
    "const button = (label) => [...document.querySelectorAll('button')].find(b => b.textContent.trim() === label);"
    "const tab = (label) => [...document.querySelectorAll('[role=tab]')].find(t => t.textContent.includes(label));"
    "const box = (label) => [...document.querySelectorAll('label')].find(l => l.textContent.includes(label))"
    ".querySelector('input');"
    "const logLines = () => [...document.querySelectorAll('[data-testid=log-line]')].map(e => e.textContent);"
    "const statusText = () => $('[data-testid=status]').textContent;")


class HookedWindow:
    """The window application with its test hooks, for what WebDriver cannot follow (WebKitWebDriver
    ends its session when the page's web process dies): scripts evaluated in the page answer on
    standard output, file dialogs are answered through the window, and the window's own lines
    ("loaded ...", "web-process ...", "dialog ...") are read in order."""

    def __init__(self, desktop, portal_origin):
        env = dict(desktop.env, MORVANE_TEST_HOOKS="1", MORVANE_PORTAL_ORIGIN=portal_origin)
        self.stderr_path = desktop.root / f"window-{len(desktop.processes)}.err"
        with open(self.stderr_path, "wb") as err:
            self.process = desktop._spawn([str(e2e_env.app_binary())], env=env, stdin=subprocess.PIPE,
                                          stdout=subprocess.PIPE, stderr=err)
        self._changed = threading.Condition()
        self._lines = []    # the window's own lines, in order
        self._read_to = 0   # how many of them next_line has passed
        self._answers = {}  # tag -> answer of a script evaluated by call()
        self._tags = 0
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.next_line("loaded ", START_TIMEOUT)

    def _read(self):
        for raw in self.process.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            with self._changed:
                if line.startswith("page "):
                    message = json.loads(line[5:])
                    self._answers[message.get("tag")] = message
                else:
                    self._lines.append(line)
                self._changed.notify_all()

    def _wait(self, test, timeout, what):
        with self._changed:
            value = self._changed.wait_for(test, timeout)
            if not value:
                raise Timeout(f"timed out after {timeout}s waiting for {what}; window lines: {self._lines}; "
                              f"stderr: {self.stderr_path.read_text(errors='replace')[-2000:]}")
            return value

    def send(self, line):
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()

    def next_line(self, prefix, timeout):
        """The next of the window's lines that begins with `prefix`; the lines before it are passed."""
        def found():
            for index in range(self._read_to, len(self._lines)):
                if self._lines[index].startswith(prefix):
                    self._read_to = index + 1
                    return self._lines[index]
            return None
        return self._wait(found, timeout, f"a line {prefix!r}")

    def call(self, expression, timeout=60):
        """The value of a page expression (a promise is awaited); PAGE_HELPERS are in scope."""
        self._tags += 1
        tag = f"t{self._tags}"
        post = "window.webkit.messageHandlers.morvaneTest.postMessage(JSON.stringify({tag: '%s', ok: %s, value: %s}))"
        self.send("eval Promise.resolve().then(() => { " + PAGE_HELPERS + " return (" + expression + "); })"
                  ".then(v => " + post % (tag, "true", "v === undefined ? null : v") + ", "
                  "e => " + post % (tag, "false", "String(e)") + ")")
        answer = self._wait(lambda: self._answers.get(tag), timeout, f"the page to answer {expression!r}")
        if not answer["ok"]:
            raise AssertionError(f"the page refused {expression!r}: {answer['value']}")
        return answer["value"]

    def wait_page(self, expression, timeout, what):
        """Polls a page expression until it is true-ish; its value."""
        return wait_until(lambda: self.call(expression), timeout, what, interval=0.2)

    def answer_dialog(self, path):
        """Accepts the file dialog the page opened with `path`, as a user choosing it."""
        self.next_line("dialog ", DIALOG_TIMEOUT)
        self.send(f"dialog-accept {path}")

    def close(self):
        """Closes the window as a user does; its exit status."""
        if self.process.poll() is None:
            self.send("close")
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._reader.join(10)
        for stream in (self.process.stdin, self.process.stdout):
            if not stream.closed:
                stream.close()
        return self.process.returncode


class AppTestCase(unittest.TestCase):
    """Each test: a private desktop, a fresh portal fake, and helpers to start the application."""

    fake_config = {}

    def setUp(self):
        reason = skip_reason()
        if reason:
            self.skipTest(reason)
        self.desktop = Desktop(self.id().split(".")[-1])
        self.addCleanup(self._teardown_desktop)
        self.fake = PortalFake(self.desktop.env, self.fake_config)
        self.addCleanup(self.fake.stop)
        self.files = self.desktop.files
        self.apps = []

    def _teardown_desktop(self):
        # MORVANE_E2E_SHOTS=<folder>: a picture of the page of each failed test, for the post-mortem.
        shots = os.environ.get("MORVANE_E2E_SHOTS")
        failed = not getattr(self._outcome, "success", True)
        for app in self.apps:
            if shots and failed:
                app.screenshot(Path(shots) / f"{self.id()}.png")
            app.close()
        self.desktop.close()

    def start_app(self, **kwargs):
        kwargs.setdefault("portal_origin", self.fake.origin)
        app = App(self.desktop, **kwargs)
        self.apps.append(app)
        return app

    def stop_app(self, app):
        app.close()
        self.apps.remove(app)
        # The window's process ends with its session; nothing of it stays behind.
        wait_until(lambda: not self.desktop.leftovers(str(e2e_env.app_binary())), 30, "the application to exit")

    def chrome_gone(self, what="Chrome to exit"):
        wait_until(lambda: not e2e_env.chrome_processes(self.desktop.marker), 30, what)

    def workbook(self, name, surveys, header="เลขเรื่องเซอร์เวย์"):
        return e2e_env.write_xlsx(self.files / name, [["ลำดับ", header]] + [[str(i + 1), s] for i, s in enumerate(surveys)])
