"""Ending in the middle of a job: the window closed, SIGTERM or SIGINT to the window or to the
command harness, at each step of each job (sign-in, contract choice, grid wait, image editor,
save, paging, the billing job's and the contract fetch's HTTP requests). The program must exit
with status 0 (no crash) within a generous bound, leave no Chrome and no folder of ours in its
TMPDIR. A user's stop is no such end: the billing request in flight completes and its page counts."""
import json
import signal
import subprocess
import threading
import time
import unittest

import e2e_env
from app_driver import JOB_TIMEOUT
from e2e_env import wait_until
from harness_run import HarnessRun, HarnessTestCase

USER = "staff01"
PASSWORD = "pass'w\\ord ไทย"
EXIT_BOUND = 60  # hang guard: the orderly end takes a few seconds at most
LONG = 600_000   # a portal delay that outlasts the test
BILLING_DELAY_S = 8  # long enough for the stop to arrive while the page's answer is held

# (name, command, portal settings, the fake's record that shows the job is at that step). At the
# editor steps the end comes a moment after the record, once the job polls for the editor: that
# is where ending the runtime used to destroy a job's frame under a pending DevTools answer (the
# moment only places the end; the outcome must be the same wherever it lands).
EDITOR_SETTLE_S = 2
STEPS = [
    ("sign-in", "start_upload", {"enter_delay_ms": LONG}, "login"),
    ("contract choice", "start_upload", {"widget_delay_ms": LONG}, "main"),
    ("grid wait", "start_upload", {}, "contract_chosen"),
    ("image editor", "start_upload", {"grid_editor_delay_ms": LONG}, "grid_editor"),
    ("removal image editor", "start_remove", {"grid_editor_delay_ms": LONG}, "grid_editor"),
    ("save", "start_upload", {}, "grid_upload"),
    ("paging", "start_upload", {"grid_page_render_delay_ms": LONG, "grid_pages": "two"}, "grid_page"),
    ("billing request", "generate_billing",
     {"faults": {"/BillingSurvey/frmBillingSurvey.aspx": {"mode": "stall", "methods": ["POST"], "after": 1}}},
     "fault"),
    ("contract fetch request", "fetch_contracts",
     {"faults": {"/BillingSurvey/bypassloginToBilling.aspx": {"mode": "stall"}}}, "fault"),
]

SURVEYS = ["S0001", "S0002", "S0003", "S0004"]


class ShutdownCase(HarnessTestCase):
    def setUp(self):
        super().setUp()
        self.image = e2e_env.write_image(self.files / "bill.png", 3)
        self.book = self.workbook("surveys.xlsx", SURVEYS)

    def portal_settings(self, command, settings):
        settings = dict(settings)
        if settings.pop("grid_pages", None) == "two":
            pages = [SURVEYS[:1], SURVEYS[1:]]
        elif command == "start_remove":
            pages = [[{"survey": s, "images": 1} for s in SURVEYS]]
        else:
            pages = [SURVEYS]
        settings["grid_pages"] = pages
        return settings

    def command_args(self, command):
        common = {"username": USER, "password": PASSWORD, "contractValue": "C001", "headless": True}
        if command == "start_upload":
            return {"config": {**common, "date": "16/12/2569", "taxInvoice": "T-1", "excelPath": str(self.book),
                               "imagePaths": [str(self.image)]}}
        if command == "start_remove":
            return {"config": {**common, "excelPath": str(self.book)}}
        if command == "generate_billing":
            return {"config": {**common, "startDate": "01/11/2567", "endDate": "30/11/2567",
                               "outputPath": str(self.files / "billing.xlsx")}}
        return {"username": USER, "password": PASSWORD}

    def start_step(self, command, settings):
        self.fake.reset()
        self.fake.configure(self.portal_settings(command, settings))

    def reached(self, record):
        wait_until(lambda: self.fake.records(record), JOB_TIMEOUT, f"the job to reach the fake's {record!r}")
        if record == "grid_editor":
            time.sleep(EDITOR_SETTLE_S)

    def assert_nothing_left(self):
        self.chrome_gone("every Chrome process to end with the program")
        tmp = self.desktop.root / "t"
        ours = sorted(p.name for p in tmp.iterdir() if p.name.startswith(("morvane-", "org.chromium.Chromium.")))
        self.assertEqual(ours, [], "no folder of ours or of our Chrome left in TMPDIR")

    def release_stalls(self):
        self.fake.configure({"stall_release": True})


# (way of ending, step): every step ended by SIGTERM; SIGINT, the same orderly end, once at the
# editor step, where the end lands under a pending DevTools answer.
STEP_NAMES = [step[0] for step in STEPS]
SIGNAL_ENDINGS = [("SIGTERM", name) for name in STEP_NAMES] + [("SIGINT", "image editor")]
SIGNALS = {"SIGTERM": signal.SIGTERM, "SIGINT": signal.SIGINT}


def step(name):
    return next(s for s in STEPS if s[0] == name)


class HarnessShutdownTest(ShutdownCase):
    """The command harness, ended by a signal."""

    def run_signalled(self, signo, command, settings, record):
        self.start_step(command, settings)
        run = HarnessRun(self.desktop, self.fake.origin, command, self.command_args(command))
        self.addCleanup(lambda: run.process.poll() is None and run.process.kill())
        self.reached(record)
        run.process.send_signal(signo)
        final, status = run.result(EXIT_BOUND)
        self.assertEqual(status, 0, run.stderr())
        self.assertIsNotNone(final, "the command's answer is still printed")
        self.release_stalls()
        self.assert_nothing_left()
        return final

    def test_each_way_of_ending_at_each_step(self):
        for ending, name in SIGNAL_ENDINGS:
            with self.subTest(ending=ending, step=name):
                _, command, settings, record = step(name)
                kind, value = self.run_signalled(SIGNALS[ending], command, settings, record)
                if command == "fetch_contracts":
                    self.assertEqual((kind, value), ("err", "Bypass request failed: " + "request cancelled: "
                                                     "the application is closing"))
                else:
                    self.assertEqual(kind, "ok")
                    if command == "generate_billing":
                        # A shutdown is not a stop: the request ends with its error, nothing is exported.
                        self.assertEqual(value, {"success": False, "count": 0, "error": "HTTP request failed: "
                                                 "request cancelled: the application is closing"})
                        self.assertFalse((self.files / "billing.xlsx").exists())

    def test_stop_during_a_stalled_billing_request_exports_the_pages_read(self):
        # The browser's post-back and page 1 go through; page 2's answer (and any later one) is
        # held a few seconds, then given. A user's stop lets that request finish: page 2 counts.
        self.fake.configure(self.portal_settings("generate_billing", {
            "faults": {"/BillingSurvey/frmBillingSurvey.aspx": {"mode": "delay", "methods": ["POST"], "after": 2,
                                                                "seconds": BILLING_DELAY_S}}}))
        output = self.files / "billing.xlsx"
        run = HarnessRun(self.desktop, self.fake.origin, "generate_billing", self.command_args("generate_billing"))
        self.addCleanup(lambda: run.process.poll() is None and run.process.kill())
        self.reached("fault")
        run.stop()
        (kind, value), status = run.result(EXIT_BOUND)
        self.assertEqual((kind, status), ("ok", 0))
        self.assertEqual(value, {"success": True, "count": 10, "error": None})
        logs = run.logs()
        self.assertIn("Fetching page 2...", logs)
        self.assertEqual(logs[logs.index("Fetching page 2..."):],
                         ["Fetching page 2...", "Page 2: 5 rows (total: 10)", "Stopped by user",
                          f"Exported 10 rows to {output}"])
        self.assertEqual([post["page"] for post in self.fake.records("billing_post")], [1, 2])
        rows = e2e_env.read_xlsx(output)["Billing"]
        self.assertEqual([row[0] for row in rows[1:]],
                         [f"SV{page:03d}{row:03d}" for page in (1, 2) for row in range(1, 6)])
        self.assert_nothing_left()


class WindowRun:
    """The window application with its test hooks: commands through its page, "close" through
    standard input, its exit status as its parent sees it."""

    def __init__(self, desktop, origin):
        env = dict(desktop.env, MORVANE_TEST_HOOKS="1", MORVANE_PORTAL_ORIGIN=origin)
        self.lines = []
        self.lock = threading.Lock()
        self.stderr_path = desktop.root / f"window-{id(self)}.err"
        with open(self.stderr_path, "wb") as err:
            self.process = desktop._spawn([str(e2e_env.app_binary())], env=env, stdin=subprocess.PIPE,
                                          stdout=subprocess.PIPE, stderr=err)
        threading.Thread(target=self._read, daemon=True).start()
        wait_until(lambda: any(l.startswith("loaded ") for l in self.snapshot()), 60, "the page to load")

    def _read(self):
        for raw in self.process.stdout:
            with self.lock:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def snapshot(self):
        with self.lock:
            return list(self.lines)

    def send(self, line):
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()

    def invoke(self, command, args):
        self.send(f"eval window.__MORVANE_IPC__.invoke({json.dumps(command)}, {json.dumps(args)})")

    def wait_exit(self, timeout):
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the application did not exit within {timeout}s") from None
        self.process.stdin.close()
        return status

    def stderr(self):
        return self.stderr_path.read_text(errors="replace")


class WindowShutdownTest(ShutdownCase):
    """The window application, closed or signalled while a job runs."""

    def run_ended(self, end, command, settings, record):
        self.start_step(command, settings)
        window = WindowRun(self.desktop, self.fake.origin)
        self.addCleanup(lambda: window.process.poll() is None and window.process.kill())
        window.invoke(command, self.command_args(command))
        self.reached(record)
        end(window)
        status = window.wait_exit(EXIT_BOUND)
        self.assertEqual(status, 0, window.stderr())
        self.release_stalls()
        self.assert_nothing_left()

    def test_each_way_of_ending_at_each_step(self):
        endings = {"close": lambda w: w.send("close"),
                   "SIGTERM": lambda w: w.process.send_signal(signal.SIGTERM),
                   "SIGINT": lambda w: w.process.send_signal(signal.SIGINT)}
        cases = [("close", name) for name in STEP_NAMES] + SIGNAL_ENDINGS
        for ending, name in cases:
            with self.subTest(ending=ending, step=name):
                _, command, settings, record = step(name)
                self.run_ended(endings[ending], command, settings, record)


if __name__ == "__main__":
    unittest.main()
