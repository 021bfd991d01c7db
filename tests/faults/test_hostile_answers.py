"""Portal answers without end through the command harness and the portal fake: an endless or a
huge body, a head that never ends, a trickle, on each request the program sends itself (the
bypass page and the billing page of the contract fetch, the billing report's post). Each ends
with the step's own error, or is not waited for at all where its body is not read, and the
program's memory stays small."""
import os
import sys
import threading
import time
import unittest

from app_driver import JOB_TIMEOUT
from e2e_env import PortalFake
from harness_run import HarnessTestCase

USER = "staff01"
PASSWORD = "pass'w\\ord ไทย"
BYPASS = "/BillingSurvey/bypassloginToBilling.aspx"
BILLING = "/BillingSurvey/frmBillingSurvey.aspx"
# The largest answer kept is 64 MiB; the harness, and the Chrome it reaped, stay far below the
# gigabytes an unbounded read reaches.
MEMORY_BOUND_MIB = 320
# The HTTP client gives up on an answer that brings less than a byte a second for 60 s.
TRICKLE_BOUND = JOB_TIMEOUT + 60 + 60

TOO_LARGE = "the portal's answer is larger than 64 MiB"
HEAD_TOO_LARGE = "the portal's answer head is larger than 256 KiB"


def fault(path, mode, method, after=0):
    return {"faults": {path: {"mode": mode, "methods": [method], "after": after}}}


def is_time_out(text):
    return "timed out" in text or "too slow" in text


class Watched:
    """A harness run and its peak memory. `peak_mib` is taken when it is reaped: the largest
    resident size of the harness or of any process it reaped (its Chrome), in MiB, so a bound on
    it binds the harness. `seen_mib` is the harness's own peak as last read while it ran, for
    the record: a reading may come too early, never too high."""

    def __init__(self, run, command):
        self.run = run
        self.command = command
        self.peak_mib = None
        self.seen_mib = 0
        threading.Thread(target=self._watch, daemon=True).start()

    def _watch(self):
        status = f"/proc/{self.run.process.pid}/status"
        while self.peak_mib is None:
            try:
                with open(status) as lines:
                    for line in lines:
                        if line.startswith("VmHWM:"):
                            self.seen_mib = max(self.seen_mib, int(line.split()[1]) / 1024)
            except OSError:
                return
            time.sleep(0.002)

    def result(self, timeout):
        process = self.run.process
        deadline = time.monotonic() + timeout
        while self.peak_mib is None:
            pid, status, usage = os.wait4(process.pid, os.WNOHANG)
            if pid == process.pid:
                process.returncode = os.waitstatus_to_exitcode(status)
                self.peak_mib = usage.ru_maxrss / 1024
                break
            if time.monotonic() > deadline:
                raise AssertionError(f"the harness did not end within {timeout}s; lines so far: {self.run.lines}")
            time.sleep(0.05)
        return self.run.result(10)


class HostileAnswerTest(HarnessTestCase):
    def start(self, fake, command, args):
        return Watched(self.start_harness(fake.origin, command, args), command)

    def fetch(self, fake):
        return self.start(fake, "fetch_contracts", {"username": USER, "password": PASSWORD})

    def billing(self, fake, name):
        return self.start(fake, "generate_billing", {"config": {
            "username": USER, "password": PASSWORD, "contractValue": "C001", "startDate": "01/11/2567",
            "endDate": "30/11/2567", "outputPath": str(self.files / name), "headless": True}})

    def other_fake(self):
        fake = PortalFake(self.desktop.env)
        self.addCleanup(fake.stop)
        return fake

    def check_outcome(self, fake, watched, bound, expected, output=None):
        """`expected`: ("list", n) for a fetched list, ("error", text) or ("error", test) for a
        failure; the fetch's failure is an "err" line, the report's a TaskResult."""
        (kind, value), status = watched.result(bound)
        print(f"{watched.command}: {kind} {str(value)[:120]!r}; peak {watched.peak_mib:.0f} MiB with Chrome,"
              f" {watched.seen_mib:.0f} MiB seen of the harness alone", file=sys.stderr)
        self.assertLess(watched.peak_mib, MEMORY_BOUND_MIB)
        self.assertLess(watched.seen_mib, MEMORY_BOUND_MIB)
        self.assertEqual(len(fake.records("fault")), 1, "the hostile answer was served once")
        what, want = expected
        if what == "list":
            self.assertEqual((kind, status, len(value)), ("ok", 0, want))
            return
        if watched.command == "generate_billing":
            self.assertEqual((kind, status, value["success"], value["count"]), ("ok", 0, False, 0), value)
            error = value["error"]
            self.assertFalse((self.files / output).exists())
        else:
            self.assertEqual((kind, status), ("err", 1), value)
            error = value
            self.assertFalse((self.desktop.app_data / "contracts.json").exists())
        if callable(want):
            self.assertTrue(want(error), error)
        else:
            self.assertEqual(error, want)

    def test_endless_and_huge_answers_on_each_request(self):
        cases = [
            # The bypass answer's body is never read: the fetch goes on with its head.
            ("fetch_contracts", BYPASS, "GET", 0, "endless_body", ("list", 4)),
            ("fetch_contracts", BYPASS, "GET", 0, "huge_body", ("list", 4)),
            ("fetch_contracts", BYPASS, "GET", 0, "endless_head", ("error", "Bypass request failed: " + HEAD_TOO_LARGE)),
            ("fetch_contracts", BILLING, "GET", 0, "endless_body", ("error", "Read billing page failed: " + TOO_LARGE)),
            ("fetch_contracts", BILLING, "GET", 0, "huge_body", ("error", "Read billing page failed: " + TOO_LARGE)),
            ("fetch_contracts", BILLING, "GET", 0, "endless_head",
             ("error", "Billing page request failed: " + HEAD_TOO_LARGE)),
            # The browser's own contract post-back goes through; the report's post is the hostile one.
            ("generate_billing", BILLING, "POST", 1, "endless_body", ("error", "Read response failed: " + TOO_LARGE)),
            ("generate_billing", BILLING, "POST", 1, "huge_body", ("error", "Read response failed: " + TOO_LARGE)),
            ("generate_billing", BILLING, "POST", 1, "endless_head", ("error", "HTTP request failed: " + HEAD_TOO_LARGE)),
        ]
        for number, (command, path, method, after, mode, expected) in enumerate(cases):
            with self.subTest(command=command, path=path, mode=mode):
                self.fake.reset()
                contracts = self.desktop.app_data / "contracts.json"
                if contracts.exists():
                    contracts.unlink()
                self.fake.configure(fault(path, mode, method, after))
                output = f"billing-{number}.xlsx"
                watched = self.fetch(self.fake) if command == "fetch_contracts" else self.billing(self.fake, output)
                self.check_outcome(self.fake, watched, JOB_TIMEOUT, expected, output)
                self.chrome_gone()

    def test_trickling_answers_on_each_request(self):
        # The bypass answer's body is not waited for.
        self.fake.configure(fault(BYPASS, "trickle_body", "GET"))
        self.check_outcome(self.fake, self.fetch(self.fake), JOB_TIMEOUT, ("list", 4))
        (self.desktop.app_data / "contracts.json").unlink()
        # The others wait out the client's stall bound: each on a fake of its own, all at once.
        cases = [
            ("fetch_contracts", BYPASS, "GET", 0, "trickle_head",
             ("error", lambda e: e.startswith("Bypass request failed: ") and is_time_out(e))),
            ("fetch_contracts", BILLING, "GET", 0, "trickle_body",
             ("error", lambda e: e.startswith("Read billing page failed: ") and is_time_out(e))),
            ("generate_billing", BILLING, "POST", 1, "trickle_body",
             ("error", lambda e: e.startswith("Read response failed: ") and is_time_out(e))),
        ]
        started = []
        for number, (command, path, method, after, mode, expected) in enumerate(cases):
            fake = self.other_fake()
            fake.configure(fault(path, mode, method, after))
            output = f"trickle-{number}.xlsx"
            watched = self.fetch(fake) if command == "fetch_contracts" else self.billing(fake, output)
            started.append((command, path, mode, fake, watched, expected, output))
        for command, path, mode, fake, watched, expected, output in started:
            with self.subTest(command=command, path=path, mode=mode):
                self.check_outcome(fake, watched, TRICKLE_BOUND, expected, output)
        self.chrome_gone()


if __name__ == "__main__":
    unittest.main()
