"""One run of `morvane-harness COMMAND JSON-ARGS` inside a private desktop: its "log" lines as
they come, its final "ok"/"err" line, "stop" on standard input."""
import json
import os
import subprocess
import threading

import e2e_env
from app_driver import AppTestCase
from e2e_env import wait_until



def harness_missing():
    """Why harness tests cannot run here, or None."""
    if os.environ.get("MORVANE_UNIT_ONLY") == "1":
        return "unit-only build"
    if not e2e_env.harness_binary().exists():
        return f"{e2e_env.harness_binary()} is not built"
    return None


class HarnessTestCase(AppTestCase):
    """A test that runs the harness in its private desktop; skipped where the harness is not built."""

    def setUp(self):
        reason = harness_missing()
        if reason:
            self.skipTest(reason)
        super().setUp()

    def start_harness(self, origin, command, args, wrap=()):
        """Starts one harness run, killed at the test's end if it is still running."""
        run = HarnessRun(self.desktop, origin, command, args, wrap)
        self.addCleanup(lambda: run.process.poll() is None and run.process.kill())
        return run


class HarnessRun:
    def __init__(self, desktop, origin, command, args, wrap=()):
        self.lines = []
        self.lock = threading.Lock()
        self.stderr_path = desktop.root / f"harness-{command}-{id(self)}.err"
        with open(self.stderr_path, "wb") as err:
            self.process = desktop._spawn(
                [*wrap, str(e2e_env.harness_binary()), "--portal-origin", origin, command, json.dumps(args)],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.process.stdout:
            with self.lock:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def logs(self):
        with self.lock:
            return [json.loads(line[4:]) for line in self.lines if line.startswith("log ")]

    def final(self):
        with self.lock:
            for line in self.lines:
                if line.startswith("ok ") or line.startswith("err "):
                    kind, _, text = line.partition(" ")
                    return kind, json.loads(text)
        return None

    def wait_log(self, test, timeout, what):
        return wait_until(lambda: next((l for l in self.logs() if test(l)), None), timeout, what)

    def stop(self):
        self.process.stdin.write(b"stop\n")
        self.process.stdin.flush()

    def result(self, timeout):
        """The final line and the exit status, once the harness has exited."""
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the harness did not end within {timeout}s; lines so far: {self.lines}")
        self.reader.join(10)
        self.process.stdin.close()
        self.process.stdout.close()
        return self.final(), self.process.returncode

    def stderr(self):
        try:
            return self.stderr_path.read_text(errors="replace")
        except OSError:
            return ""
