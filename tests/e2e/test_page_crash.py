"""The page's web process dies in the middle of a job: the job is cancelled as the application's
end would cancel it (nothing more is sent for it, a billing export writes nothing), the page comes
back idle and says so, and a new start runs alone."""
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
NOTICE = "Page reloaded: its web process crashed; the running job was cancelled"
BILLING_PAGE = "/BillingSurvey/frmBillingSurvey.aspx"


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

    def sign_in(self, window):
        window.wait_page("statusText().endsWith('(แคช)')", START_TIMEOUT, "the cached list")
        window.call(f"setText('#username', {json.dumps(USER)})")
        window.call(f"setText('#password', {json.dumps(PASSWORD)})")
        window.call("box('ซ่อนเบราว์เซอร์').click()")

    def crash_page(self, window):
        """Kills the page's web process and waits for the page to come back and say why."""
        web = [pid for pid, cmd in e2e_env.descendants(window.process.pid) if "WebKitWebProcess" in cmd]
        self.assertEqual(len(web), 1, "the window's web process")
        os.kill(web[0], signal.SIGKILL)
        self.assertEqual(window.next_line("web-process ", 30), "web-process crashed")
        window.next_line("loaded ", START_TIMEOUT)
        window.wait_page(f"logLines().includes({json.dumps(NOTICE)})", START_TIMEOUT, "the notice")

    def export(self, window, path):
        """Asks for the billing workbook as a user does, typing its whole path into the save
        dialog."""
        window.call("tab('สร้างรายการบิลลิ่ง').click()")
        window.wait_page("!!document.querySelector('#billing-start')", 10, "the billing panel")
        window.call("setText('#billing-start', '01/11/2567')")
        window.call("setText('#billing-end', '30/11/2567')")
        window.call("button('สร้าง billing.xlsx').click()")
        window.next_line("dialog ", 30)
        window.send(f"dialog-name {path}")

    def test_a_crash_during_an_upload_stops_it_and_a_new_start_runs_alone(self):
        # Each image editor comes 8 s after it was asked for: the job waits for the first one when
        # the page dies. Left running it would get it, upload, and go on beside the next start.
        self.fake.configure({"grid_editor_delay_ms": 8000})
        book = self.workbook("crash.xlsx", SURVEYS)
        image = e2e_env.write_image(self.files / "crash.png", 11)
        window = HookedWindow(self.desktop, self.fake.origin)
        self.addCleanup(window.close)
        self.sign_in(window)
        self.start_upload(window, book, image)
        wait_until(lambda: self.fake.records("grid_editor"), JOB_TIMEOUT, "the job to ask for an editor")

        self.fake.configure({"grid_editor_delay_ms": 0})
        # The page is back, idle, and says why; the remembered credentials come back with it.
        self.crash_page(window)
        self.assertEqual(window.call("[button('สร้าง billing.xlsx').disabled, button('หยุด').disabled]"),
                         [False, True])
        window.wait_page("$('#password').value !== ''", START_TIMEOUT, "the remembered credentials")

        # A new upload at once: it runs alone, each entry is uploaded once.
        self.start_upload(window, book, image)
        status = window.wait_page("(s => s.startsWith('เสร็จสิ้น') || s.startsWith('ล้มเหลว: ') ? s : null)"
                                  "(statusText())", JOB_TIMEOUT, "the new upload to end")
        self.assertEqual(status, f"เสร็จสิ้น! อัปโหลด {len(SURVEYS)} รายการ", window.call("logLines()"))
        self.assertEqual([u["survey"] for u in self.fake.records("grid_upload")], SURVEYS)
        # The cancelled job asked for one editor and went no further; the new one asked for each.
        self.assertEqual([e["survey"] for e in self.fake.records("grid_editor")], SURVEYS[:1] + SURVEYS)
        self.assertEqual(self.fake.records("login"), [{"username": USER, "ok": True}] * 2)
        self.chrome_gone()
        self.assertEqual(window.close(), 0)

    def test_a_crash_during_an_export_writes_nothing_and_the_next_export_runs_while_the_old_page_is_held(self):
        # The portal holds the first export's page 2 until the test lets it go, trickling it so
        # that only the job's end can end the request; the next export's page 2 comes at once.
        self.fake.configure({"billing_report": {"page_count": 3, "rows_per_page": 2, "hold_at_page": 2,
                                                "hold_count": 1, "hold_seconds": 900, "hold_trickle": True}})
        earlier = self.files / "billing.xlsx"
        window = HookedWindow(self.desktop, self.fake.origin)
        self.addCleanup(window.close)
        self.addCleanup(self.fake.configure, {"billing_report": {"release": True}})
        self.sign_in(window)
        self.export(window, earlier)
        held = wait_until(lambda: self.fake.records("billing_held"), JOB_TIMEOUT, "the export to ask for page 2")
        # The clerk's earlier report lies at the output path (put there once the dialog has
        # answered, so that the dialog does not ask about replacing it).
        earlier.write_bytes(b"the clerk's earlier report")
        self.crash_page(window)
        self.assertEqual(window.call("[button('สร้าง billing.xlsx').disabled, button('หยุด').disabled]"),
                         [False, True])
        window.wait_page("$('#password').value !== ''", START_TIMEOUT, "the remembered credentials")

        # A new export runs to its end while the portal still holds the old one's page 2.
        second = self.files / "billing-again.xlsx"
        self.export(window, second)
        status = window.wait_page("(s => s.startsWith('เสร็จสิ้น') || s.startsWith('ล้มเหลว: ') ? s : null)"
                                  "(statusText())", JOB_TIMEOUT, "the new export to end")
        self.assertEqual(status, "เสร็จสิ้น! ส่งออก 6 แถว", window.call("logLines()"))
        self.assertEqual(self.fake.records("billing_hold_ended"), [], "the old page 2 is still held")
        self.assertEqual(len(e2e_env.read_xlsx(second)["Billing"]), 7)

        # The cancelled export asked for pages 1 and 2 only and wrote nothing over the earlier file.
        old_cookie = held[0]["cookie"]
        posts = self.fake.records("billing_post")
        self.assertEqual([p["page"] for p in posts if p["cookie"] == old_cookie], [1, 2])
        # The new one read the three pages, and page 4, which repeats page 3.
        self.assertEqual([p["page"] for p in posts if p["cookie"] != old_cookie], [1, 2, 3, 4])
        self.assertEqual(earlier.read_bytes(), b"the clerk's earlier report")
        # No temporary file of either export is left beside them (the writer's is hidden: ".billing...").
        self.assertEqual(sorted(p.name for p in self.files.iterdir() if "billing" in p.name),
                         ["billing-again.xlsx", "billing.xlsx"])
        self.fake.configure({"billing_report": {"release": True}})
        self.chrome_gone()
        self.assertEqual(window.close(), 0)

    def test_a_crash_during_a_contract_fetch_ends_it_and_the_cache_keeps_the_reloaded_pages_list(self):
        # The first fetch's billing page is answered with the old list and then held open: only
        # its end (or the test's release) ends the request. The next one is answered at once.
        old_list = [["2", "กรุงเทพประกันภัย"], ["OLD1", "บริษัท รายชื่อเก่า จำกัด"]]
        new_list = [["2", "กรุงเทพประกันภัย"], ["NEW1", "บริษัท รายชื่อใหม่ จำกัด"], ["NEW2", "บริษัท ใหม่สอง จำกัด"]]
        self.fake.configure({"contracts": old_list, "faults": {BILLING_PAGE: {
            "mode": "held_page", "methods": ["GET"], "count": 1, "trickle_ms": 200}}})
        window = HookedWindow(self.desktop, self.fake.origin)
        self.addCleanup(window.close)
        self.addCleanup(self.fake.configure, {"stall_release": True})
        self.sign_in(window)
        window.call("button('รีเฟรช').click()")
        wait_until(lambda: self.fake.records("fault"), JOB_TIMEOUT, "the fetch to ask for the billing page")
        self.fake.configure({"contracts": new_list})
        self.crash_page(window)

        # The reloaded page's fetch, with the credentials typed again (a fetch does not keep them),
        # runs to its end.
        window.wait_page("statusText().endsWith('(แคช)')", START_TIMEOUT, "the cached list")
        window.call(f"setText('#username', {json.dumps(USER)})")
        window.call(f"setText('#password', {json.dumps(PASSWORD)})")
        window.call("button('รีเฟรช').click()")
        status = window.wait_page("(s => s.startsWith('โหลดแล้ว') && !s.endsWith('(แคช)') ||"
                                  " s.startsWith('โหลดรายชื่อไม่สำเร็จ') ? s : null)(statusText())",
                                  JOB_TIMEOUT, "the new fetch to end")
        self.assertEqual(status, f"โหลดแล้ว {len(new_list)} รายการ", window.call("logLines()"))

        # The held answer ends: a fetch still waiting for it would read the old list now.
        self.fake.configure({"stall_release": True})
        ended = wait_until(lambda: self.fake.records("fault_ended"), JOB_TIMEOUT, "the held answer to end")
        self.assertEqual(len(ended), 1)
        self.chrome_gone("every Chrome of both fetches to exit")
        cache = json.loads((self.desktop.app_data / "contracts.json").read_text(encoding="utf-8"))
        self.assertEqual([[c["value"], c["name"]] for c in cache], new_list)
        # Nothing of the cancelled fetch reached the reloaded page: its log holds one fetch.
        lines = window.call("logLines()")
        self.assertEqual(lines.count("Fetching contracts..."), 1, lines)
        self.assertEqual([line for line in lines if line.startswith("Found ")],
                         [f"Found {len(new_list)} contracts"] * 2, lines)
        self.assertEqual(window.close(), 0)


if __name__ == "__main__":
    unittest.main()
