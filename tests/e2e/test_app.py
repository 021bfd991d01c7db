"""The application end to end, as a user works with it: the real binary (GTK window with
WebKitGTK under a private Xvfb), its embedded page, the real backend, the portal fake and real
headless Chromium."""
import json
import subprocess
import unittest

import e2e_env
from app_driver import JOB_TIMEOUT, START_TIMEOUT, AppTestCase
from e2e_env import wait_until

USER = "staff01"
PASSWORD = "pass'w\\ord ไทย"  # the fake's account: quote, backslash, blank and Thai
FAKE_CONTRACTS = [["C001", "บริษัท กรุงเทพประกันภัย จำกัด (มหาชน)"],
                  ["C002", "บริษัท วิริยะประกันภัย จำกัด (มหาชน)"],
                  ["C'03", "บริษัท ทิพยประกันภัย จำกัด (มหาชน)"],
                  ["c001", "บริษัท เมืองไทยประกันภัย จำกัด (มหาชน)"]]
BUILT_IN_COUNT = 11
FAILED = "ล้มเหลว: "
REMEMBER = "จดจำ"
HEADLESS = "ซ่อนเบราว์เซอร์"


def expected_billing_row(page, row):
    """The nine cells that the export keeps from one row of the fake's generated report."""
    tag = f"{page}-{row}"
    return [f"SV{page:03d}{row:03d}", f"N-{tag}", f"CL-{tag}", f"POL {tag}", f"กข {page}{row:03d}", "01/10/2567",
            f"{page},{row:03d}.50", "", f"รวม {tag}"]


class StartAndBillingTest(AppTestCase):
    def test_first_start_credentials_contracts_billing_and_restart(self):
        app = self.start_app()
        # First start: no cache yet, so the built-in list shows and the first entry is chosen.
        app.wait_status(lambda s: s == f"โหลดแล้ว {BUILT_IN_COUNT} รายการ (แคช)", START_TIMEOUT, "the cached list")
        options = app.contract_options()
        self.assertEqual(len(options), BUILT_IN_COUNT)
        self.assertEqual(app.value("#contract"), options[0][0])
        self.assertEqual((app.value("#username"), app.value("#password")), ("", ""))
        self.assertTrue(app.is_ticked(REMEMBER), "remember is ticked by default")

        # Typing the credentials, ticking remember (off and on again, as a user unsure of it)
        # and hiding the browser.
        app.type_into("#username", USER)
        app.type_into("#password", PASSWORD)
        app.set_checkbox(REMEMBER, False)
        app.set_checkbox(REMEMBER, True)
        app.set_checkbox(HEADLESS, True)

        # Loading the portal's contract list replaces the built-in one and is cached.
        app.click("รีเฟรช")
        app.wait_status(lambda s: s.startswith("โหลดแล้ว") and "แคช" not in s or s.startswith("โหลดรายชื่อไม่สำเร็จ"),
                        JOB_TIMEOUT, "the contract list")
        self.assertEqual(app.status(), f"โหลดแล้ว {len(FAKE_CONTRACTS)} รายการ")
        self.assertEqual([list(o) for o in app.contract_options()], FAKE_CONTRACTS)
        cache = json.loads((self.desktop.app_data / "contracts.json").read_text(encoding="utf-8"))
        self.assertEqual([[c["value"], c["name"]] for c in cache], FAKE_CONTRACTS)
        app.choose_contract("C'03")

        # The billing export: the save dialog answered by typing a path, the workbook read back.
        out = self.files / "out dir" / "billing-export.xlsx"
        out.parent.mkdir()
        app.tab("สร้างรายการบิลลิ่ง")
        app.type_into("#billing-start", "01/11/2567")
        app.type_into("#billing-end", "30/11/2567")
        app.click("สร้าง billing.xlsx")
        app.answer_save_dialog(out)
        app.wait_status(lambda s: s.startswith("เสร็จสิ้น") or s.startswith(FAILED), JOB_TIMEOUT, "the export")
        self.assertEqual(app.status(), "เสร็จสิ้น! ส่งออก 15 แถว")
        last = app.log_lines()[-1]
        self.assertEqual(last[0], f"Exported 15 rows to {out}")
        self.assertEqual(last[1], "done")
        self.assertIn("text-emerald-400", last[2])  # the green line

        sheets = e2e_env.read_xlsx(out)
        self.assertEqual(list(sheets), ["Billing"])
        rows = sheets["Billing"]
        self.assertEqual(len(rows), 16)
        self.assertEqual(len(rows[0]), 9)
        self.assertTrue(all(rows[0]), "nine header names")
        expected = [expected_billing_row(p, r) for p in (1, 2, 3) for r in range(1, 6)]
        self.assertEqual([r + [""] * (9 - len(r)) for r in rows[1:]], expected)

        # The portal saw the chosen contract and the typed dates, with the browser's session.
        self.assertIn({"value": "C'03"}, self.fake.records("contract_chosen"))
        posts = self.fake.records("billing_post")
        self.assertGreaterEqual(len(posts), 3)
        fields = dict(posts[0]["fields"])
        self.assertEqual(fields["ddContractName"], "C'03")
        self.assertEqual(fields["wuStartDate$txtCalendar"], "01/11/2567")
        self.assertEqual(fields["wuEndDate$txtCalendar"], "30/11/2567")
        self.assertEqual(self.fake.records("login")[-1], {"username": USER, "ok": True})
        self.chrome_gone()

        # The credentials went to the Secret Service (remember ticked) ...
        self.assertEqual(self.desktop.stored_credentials(), {"username": USER, "password": PASSWORD})

        # ... and the next start restores them, with the portal's list from the cache.
        self.stop_app(app)
        app = self.start_app()
        app.wait_status(lambda s: s == f"โหลดแล้ว {len(FAKE_CONTRACTS)} รายการ (แคช)", START_TIMEOUT,
                        "the cached portal list")
        app.wait_for("return document.querySelector('#password').value !== ''", START_TIMEOUT,
                     "the remembered credentials")
        self.assertEqual((app.value("#username"), app.value("#password")), (USER, PASSWORD))
        self.assertTrue(app.is_ticked(HEADLESS), "the headless setting was kept")
        self.assertTrue(app.is_ticked(REMEMBER))
        self.assertEqual([list(o) for o in app.contract_options()], FAKE_CONTRACTS)


if __name__ == "__main__":
    unittest.main()
