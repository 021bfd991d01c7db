"""The page's web process dies in the middle of a job: the job is stopped as the page's stop
button would stop it, the page comes back idle and says so, and a new start runs alone."""
import json
import os
import signal
import unittest

import e2e_env
from app_driver import JOB_TIMEOUT, START_TIMEOUT, AppTestCase, HookedWindow
from e2e_env import wait_until

USER = "staff01"
PASSWORD = "pass'w\\ord ไทย"  # the fake's account
SURVEYS = ["S0001", "S0002", "S0003"]
NOTICE = "Page reloaded: its web process crashed; the running job was stopped"


class PageCrashTest(AppTestCase):
    # The built-in list's first insurer, which the page chooses at start, is on the portal too.
    fake_config = {"contracts": [["2", "กรุงเทพประกันภัย"]], "grid_pages": [SURVEYS]}

    def start_upload(self, window, book, image):
        """Fills the upload panel as a user does and presses its start button."""
        window.call("tab('อัปโหลด').click()")
        window.wait_page("!!document.querySelector('#upload-date')", 10, "the upload panel")
        window.call("setText('#upload-date', '16/12/2569')")
        window.call("button('เรียกดู').click()")
        window.answer_dialog(book)
        window.wait_page("statusText().startsWith('ไฟล์ Excel: ')", 30, "the workbook check")
        window.call("button('เพิ่มรูป').click()")
        window.answer_dialog(image)
        window.wait_page("document.querySelectorAll('[data-testid=thumb]').length === 1", 30, "the thumbnail")
        window.call("button('เริ่มอัปโหลด').click()")
        window.wait_page("button('หยุด') && !button('หยุด').disabled", 30, "the job to run")

    def test_a_crash_during_an_upload_stops_it_and_a_new_start_runs_alone(self):
        # Each image editor comes 8 s after it was asked for: the job waits for the first one when
        # the page dies. Left running it would get it, upload, and go on beside the next start.
        self.fake.configure({"grid_editor_delay_ms": 8000})
        book = self.workbook("crash.xlsx", SURVEYS)
        image = e2e_env.write_image(self.files / "crash.png", 11)
        window = HookedWindow(self.desktop, self.fake.origin)
        self.addCleanup(window.close)
        window.wait_page("statusText().endsWith('(แคช)')", START_TIMEOUT, "the cached list")
        window.call(f"setText('#username', {json.dumps(USER)})")
        window.call(f"setText('#password', {json.dumps(PASSWORD)})")
        window.call("box('ซ่อนเบราว์เซอร์').click()")
        self.start_upload(window, book, image)
        wait_until(lambda: self.fake.records("grid_editor"), JOB_TIMEOUT, "the job to ask for an editor")

        web = [pid for pid, cmd in e2e_env.descendants(window.process.pid) if "WebKitWebProcess" in cmd]
        self.assertEqual(len(web), 1, "the window's web process")
        os.kill(web[0], signal.SIGKILL)
        self.fake.configure({"grid_editor_delay_ms": 0})
        self.assertEqual(window.next_line("web-process ", 30), "web-process crashed")
        window.next_line("loaded ", START_TIMEOUT)

        # The page is back, idle, and says why; the remembered credentials come back with it.
        window.wait_page(f"logLines().includes({json.dumps(NOTICE)})", START_TIMEOUT, "the notice")
        self.assertEqual(window.call("[button('สร้าง billing.xlsx').disabled, button('หยุด').disabled]"),
                         [False, True])
        window.wait_page("$('#password').value !== ''", START_TIMEOUT, "the remembered credentials")

        # A new upload at once: it runs alone, each entry is uploaded once.
        self.start_upload(window, book, image)
        status = window.wait_page("(s => s.startsWith('เสร็จสิ้น') || s.startsWith('ล้มเหลว: ') ? s : null)"
                                  "(statusText())", JOB_TIMEOUT, "the new upload to end")
        self.assertEqual(status, f"เสร็จสิ้น! อัปโหลด {len(SURVEYS)} รายการ", window.call("logLines()"))
        self.assertEqual([u["survey"] for u in self.fake.records("grid_upload")], SURVEYS)
        # The stopped job asked for one editor and went no further; the new one asked for each.
        self.assertEqual([e["survey"] for e in self.fake.records("grid_editor")], SURVEYS[:1] + SURVEYS)
        self.assertEqual(self.fake.records("login"), [{"username": USER, "ok": True}] * 2)
        self.chrome_gone()
        self.assertEqual(window.close(), 0)


if __name__ == "__main__":
    unittest.main()
