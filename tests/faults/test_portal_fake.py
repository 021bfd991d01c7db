"""The portal fake itself: a client that hangs up in the middle of an answer (a cancelled job, a
browser that was ended) is what the tests do on purpose; the fake goes on serving and prints no
traceback for it."""
import json
import os
import socket
import struct
import subprocess
import sys
import unittest
import urllib.request
from pathlib import Path

SERVER = Path(os.environ.get("MORVANE_SOURCE_DIR", Path(__file__).resolve().parents[2])) / "tools/portal_fake/server.py"
REPORT = "/BillingSurvey/frmBillingSurvey.aspx"
FORM = "__EVENTTARGET=dgvServeyList&__EVENTARGUMENT=Page%241&wuStartDate%24txtCalendar=01%2F10%2F2567"


class PortalFakeTest(unittest.TestCase):
    def test_a_client_that_hangs_up_mid_answer_leaves_no_traceback(self):
        # A billing page of some megabytes: its answer cannot all sit in the socket's buffers.
        config = {"billing_report": {"page_count": 1, "rows_per_page": 20000}}
        fake = subprocess.Popen([sys.executable, str(SERVER), "--port", "0", "--config", json.dumps(config)],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: fake.poll() is None and fake.kill())
        origin = fake.stdout.readline().decode().strip().removeprefix("listening on ")
        host, port = origin.removeprefix("http://").split(":")

        for _ in range(3):
            with socket.create_connection((host, int(port)), timeout=30) as client:
                client.sendall((f"POST {REPORT} HTTP/1.1\r\nHost: {host}\r\n"
                                "Content-Type: application/x-www-form-urlencoded\r\n"
                                f"Content-Length: {len(FORM)}\r\n\r\n{FORM}").encode())
                self.assertTrue(client.recv(64).startswith(b"HTTP/1.1 200"))
                # Hung up at once, with a reset: the fake's next write fails.
                client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))

        # Still serving, and it saw the three posts; the state answer comes after their writes
        # failed, since a post is recorded before its answer is written.
        with urllib.request.urlopen(origin + "/__fake/state", timeout=30) as answer:
            posts = json.loads(answer.read())["records"].get("billing_post", [])
        self.assertEqual(len(posts), 3)
        fake.terminate()
        _, errors = fake.communicate(timeout=30)
        self.assertNotIn(b"Traceback", errors, errors.decode(errors="replace"))
        self.assertNotIn(b"ConnectionResetError", errors)
        self.assertNotIn(b"BrokenPipeError", errors)


if __name__ == "__main__":
    unittest.main()
