"""What a clerk meets in the real window: after a refresh the insurer shown is the one the job
uses, a name typed without extension in the save dialog is saved as .xlsx, and a credential
save that the keyring refuses is shown instead of doing nothing."""
import unittest

from app_driver import JOB_TIMEOUT, START_TIMEOUT, AppTestCase

USER = "staff01"
PASSWORD = "pass'w\\ord ไทย"  # the fake's account
FAKE_CONTRACTS = [["C001", "บริษัท กรุงเทพประกันภัย จำกัด (มหาชน)"],
                  ["C002", "บริษัท วิริยะประกันภัย จำกัด (มหาชน)"]]
FAILED = "ล้มเหลว: "


class ShownInsurerTest(AppTestCase):
    fake_config = {"contracts": FAKE_CONTRACTS}

    def test_refresh_without_the_kept_insurer_exports_for_the_insurer_shown(self):
        app = self.start_app()
        app.wait_status(lambda s: s.endswith("รายการ (แคช)"), START_TIMEOUT, "the cached list")
        kept = app.value("#contract")
        self.assertNotIn(kept, [c[0] for c in FAKE_CONTRACTS], "the built-in first entry is not in the portal's list")
        app.type_into("#username", USER)
        app.type_into("#password", PASSWORD)
        app.click("รีเฟรช")
        app.wait_status(lambda s: s == f"โหลดแล้ว {len(FAKE_CONTRACTS)} รายการ" or s.startswith("โหลดรายชื่อไม่สำเร็จ"),
                        JOB_TIMEOUT, "the contract list")
        self.assertEqual(app.status(), f"โหลดแล้ว {len(FAKE_CONTRACTS)} รายการ")
        self.assertEqual(app.value("#contract"), "C001")

        # The export, with a name typed without extension into the save dialog.
        folder = self.files / "out"
        folder.mkdir()
        app.click("สร้าง billing.xlsx")
        app.answer_save_dialog(folder / "billing-december")
        app.wait_status(lambda s: s.startswith("เสร็จสิ้น") or s.startswith(FAILED), JOB_TIMEOUT, "the export")
        self.assertTrue(app.status().startswith("เสร็จสิ้น! ส่งออก"), app.status())
        self.assertEqual(self.fake.records("contract_chosen"), [{"value": "C001"}])
        self.assertEqual(sorted(p.name for p in folder.iterdir()), ["billing-december.xlsx"])


class UnusableKeyringTest(AppTestCase):
    def test_a_refused_credential_save_is_shown_and_starts_no_job(self):
        # No session bus for the application: the Secret Service cannot be reached.
        app = self.start_app(extra_env={"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/morvane-bus"})
        app.wait_status(lambda s: s.endswith("รายการ (แคช)"), START_TIMEOUT, "the cached list")
        self.assertTrue(app.is_ticked("จดจำ"))
        app.type_into("#username", USER)
        app.type_into("#password", PASSWORD)
        out = self.files / "billing.xlsx"
        app.click("สร้าง billing.xlsx")
        app.answer_save_dialog(out)
        status = app.wait_status(lambda s: s.startswith(FAILED), JOB_TIMEOUT, "the refusal to show")
        self.assertGreater(len(status), len(FAILED), "the error text follows")
        self.assertEqual(self.fake.records("login"), [], "no job was started")
        self.assertFalse(out.exists())
        self.assertTrue(app.js("return !document.querySelector('[data-testid=status-dot]')"
                               ".className.includes('animate-pulse')"), "not running")

        # Unticking the box: the delete is refused as well, and shown.
        app.js("document.querySelector('[data-testid=status]').textContent = ''")
        app.set_checkbox("จดจำ", False)
        app.wait_status(lambda s: s.startswith(FAILED), JOB_TIMEOUT, "the refused delete to show")


if __name__ == "__main__":
    unittest.main()
