"""What a clerk meets in the real window: after a refresh the select shows the insurer a job
sends, marked when the portal's list lacks it, a name typed without extension in the save
dialog is saved as .xlsx, a credential removal that the keyring refuses is shown, and a refused
credential save shows nothing and starts no job."""
import unittest

from app_driver import JOB_TIMEOUT, START_TIMEOUT, AppTestCase
from e2e_env import wait_until

USER = "staff01"
PASSWORD = "pass'w\\ord ไทย"  # the fake's account
FAKE_CONTRACTS = [["C001", "บริษัท กรุงเทพประกันภัย จำกัด (มหาชน)"],
                  ["C002", "บริษัท วิริยะประกันภัย จำกัด (มหาชน)"]]
FAILED = "ล้มเหลว: "
NOT_IN_LIST = "(ไม่อยู่ในรายชื่อล่าสุด) "  # leads the name of a kept insurer the list lacks


class ShownInsurerTest(AppTestCase):
    fake_config = {"contracts": FAKE_CONTRACTS}

    def shown_insurer(self, app):
        """What the contract select shows as chosen: (value, text, disabled) of its selected option."""
        return tuple(app.js("const s = document.querySelector('#contract'); const o = s.selectedOptions[0];"
                            "return [s.value, o ? o.text : null, o ? o.disabled : null];"))

    def export(self, app, path):
        """Runs an export to its end. The status keeps the last job's end until the new job has
        begun, so its sign-in at the portal (after the page has shown the start) is awaited first."""
        logins = len(self.fake.records("login"))
        app.click("สร้าง billing.xlsx")
        app.answer_save_dialog(path)
        wait_until(lambda: len(self.fake.records("login")) > logins, JOB_TIMEOUT, "the export to sign in")
        return app.wait_status(lambda s: s.startswith("เสร็จสิ้น") or s.startswith(FAILED), JOB_TIMEOUT,
                               "the export")

    def test_refresh_without_the_kept_insurer_shows_it_marked_and_its_export_fails_at_the_portal(self):
        app = self.start_app()
        app.wait_status(lambda s: s.endswith("รายการ (แคช)"), START_TIMEOUT, "the cached list")
        kept, kept_name, _ = self.shown_insurer(app)
        self.assertNotIn(kept, [c[0] for c in FAKE_CONTRACTS], "the built-in first entry is not in the portal's list")
        self.assertTrue(kept_name)
        app.type_into("#username", USER)
        app.type_into("#password", PASSWORD)
        app.click("รีเฟรช")
        app.wait_status(lambda s: s == f"โหลดแล้ว {len(FAKE_CONTRACTS)} รายการ" or s.startswith("โหลดรายชื่อไม่สำเร็จ"),
                        JOB_TIMEOUT, "the contract list")
        self.assertEqual(app.status(), f"โหลดแล้ว {len(FAKE_CONTRACTS)} รายการ")
        # The kept insurer is not in the list: the select still shows it, by its name and marked,
        # in an entry that cannot be picked again.
        marked = NOT_IN_LIST + kept_name
        self.assertEqual(self.shown_insurer(app), (kept, marked, True))
        self.assertEqual([list(o) for o in app.contract_options()], [[kept, marked]] + FAKE_CONTRACTS)

        # The job sends the kept value, and the portal step fails with its own text; nothing is
        # chosen on the portal and nothing is written.
        folder = self.files / "out"
        folder.mkdir()
        status = self.export(app, folder / "billing-kept")
        self.assertEqual(status, f"{FAILED}Contract value '{kept}' not found in dropdown")
        self.assertEqual(self.fake.records("contract_chosen"), [])
        self.assertEqual(list(folder.iterdir()), [])

        # Choosing an insurer shows it and exports for it, with a name typed without extension.
        app.choose_contract("C002")
        self.assertEqual(self.shown_insurer(app), (*FAKE_CONTRACTS[1], False))
        self.assertEqual([list(o) for o in app.contract_options()], FAKE_CONTRACTS)
        status = self.export(app, folder / "billing-december")
        self.assertTrue(status.startswith("เสร็จสิ้น! ส่งออก"), status)
        self.assertEqual(self.fake.records("contract_chosen"), [{"value": "C002"}])
        self.assertEqual(sorted(p.name for p in folder.iterdir()), ["billing-december.xlsx"])


class UnusableKeyringTest(AppTestCase):
    def test_a_refused_removal_is_shown_a_refused_save_is_silent_and_starts_no_job(self):
        # No session bus for the application: the Secret Service cannot be reached.
        app = self.start_app(extra_env={"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/morvane-bus"})
        app.wait_status(lambda s: s.endswith("รายการ (แคช)"), START_TIMEOUT, "the cached list")
        self.assertTrue(app.is_ticked("จดจำ"))

        # Unticking the box: the password asked to be forgotten may still be stored, so the
        # refused removal is shown with its error text.
        app.set_checkbox("จดจำ", False)
        status = app.wait_status(lambda s: s.startswith(FAILED), JOB_TIMEOUT, "the refused removal to show")
        self.assertGreater(len(status), len(FAILED), "the error text follows")

        # A status of the page's own to watch: nothing below may replace it.
        need_credentials = "กรุณากรอก Username และ Password ก่อน"
        app.click("รีเฟรช")
        app.wait_status(lambda s: s == need_credentials, JOB_TIMEOUT, "the missing-credentials text")

        # Ticking it with both fields filled: the save is refused and nothing is shown.
        app.type_into("#username", USER)
        app.type_into("#password", PASSWORD)
        app.set_checkbox("จดจำ", True)

        # A job start saves the credentials first; refused, the run ends without a job and
        # without a message.
        out = self.files / "billing.xlsx"
        app.click("สร้าง billing.xlsx")
        app.answer_save_dialog(out)

        # The run has ended once a new start opens the save dialog again (a start is ignored
        # while a run is under way); that one is cancelled.
        def dialog_again():
            app.click("สร้าง billing.xlsx")
            return app.desktop.find_window("Save", 2)
        wait_until(dialog_again, JOB_TIMEOUT, "a second start to open the save dialog")
        app.cancel_dialog("Save")

        self.assertEqual(app.status(), need_credentials)
        self.assertEqual(self.fake.records("login"), [], "no job was started")
        self.assertFalse(out.exists())
        self.assertTrue(app.is_ticked("จดจำ"))
        self.assertTrue(app.js("return !document.querySelector('[data-testid=status-dot]')"
                               ".className.includes('animate-pulse')"), "not running")


if __name__ == "__main__":
    unittest.main()
