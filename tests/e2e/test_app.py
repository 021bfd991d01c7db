"""The application end to end, as a user works with it: the real binary (GTK window with
WebKitGTK under a private Xvfb), its embedded page, the real backend, the portal fake and real
headless Chromium."""
import hashlib
import json
import subprocess
import unittest

import e2e_env
from app_driver import DRAG_PYTHON, JOB_TIMEOUT, START_TIMEOUT, AppTestCase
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
        # The built-in entry chosen at start stays chosen; the portal lacks it, so the select
        # shows it marked before the portal's entries until one of them is chosen.
        first_value, first_name = options[0]
        self.assertEqual([list(o) for o in app.contract_options()],
                         [[first_value, f"(ไม่อยู่ในรายชื่อล่าสุด) {first_name}"]] + FAKE_CONTRACTS)
        self.assertEqual(app.value("#contract"), first_value)
        cache = json.loads((self.desktop.app_data / "contracts.json").read_text(encoding="utf-8"))
        self.assertEqual([[c["value"], c["name"]] for c in cache], FAKE_CONTRACTS)
        app.choose_contract("C'03")
        self.assertEqual([list(o) for o in app.contract_options()], FAKE_CONTRACTS)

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


def drag_source_available():
    done = subprocess.run([DRAG_PYTHON, "-c", "import gi; gi.require_version('Gtk', '3.0')"], capture_output=True)
    return done.returncode == 0


BUILT_IN_FIRST = ["2", "กรุงเทพประกันภัย"]  # the built-in list's first insurer, chosen at start


class JobsTest(AppTestCase):
    """Upload, removal, a stop in the middle and a failed login, each from a fresh start whose
    contract is the built-in list's first one (the fake knows it too)."""

    fake_config = {"contracts": [BUILT_IN_FIRST] + FAKE_CONTRACTS}

    def signed_in_app(self, password=PASSWORD, remember=True):
        app = self.start_app()
        app.wait_status(lambda s: s.endswith("(แคช)"), START_TIMEOUT, "the cached list")
        self.assertEqual(app.value("#contract"), BUILT_IN_FIRST[0])
        app.type_into("#username", USER)
        app.type_into("#password", password)
        app.set_checkbox(REMEMBER, remember)
        app.set_checkbox(HEADLESS, True)
        return app

    def choose_workbook(self, app, path, count):
        app.click("เรียกดู")
        app.answer_open_dialog(path)
        app.wait_status(lambda s: s.startswith("ไฟล์ Excel"), 30, "the workbook check")
        self.assertEqual(app.status(), f"ไฟล์ Excel: {path.name} ({count} รายการ)")

    def run_to_end(self, app, button):
        app.click(button)
        return app.wait_status(lambda s: s.startswith("เสร็จสิ้น") or s.startswith(FAILED), JOB_TIMEOUT,
                               "the job to end")

    def test_upload_with_workbook_and_three_images_chosen_in_dialogs(self):
        self.fake.configure({"grid_pages": [["S0001", "S0002", {"survey": "S0003", "images": 1}],
                                            ["S0004", "S0005"]]})
        images = [e2e_env.write_image(self.files / f"bill-{n}.png", n) for n in (3, 1, 2)]
        book = self.workbook("upload book.xlsx", ["S0001", "S0003", "S0004", "S9999"])
        app = self.signed_in_app()
        app.tab("อัปโหลด")
        app.type_into("#upload-date", "16/12/2569")
        app.type_into("#tax-invoice", "INV-0042/69")
        self.choose_workbook(app, book, 4)
        for image in images:
            app.click("เพิ่มรูป")
            app.answer_open_dialog(image)
        app.wait_for("return document.querySelectorAll('[data-testid=thumb]').length === 3", 30, "three thumbnails")
        names = app.js("return Array.from(document.querySelectorAll('[data-testid=thumb] img')).map(i => i.alt)")
        self.assertEqual(names, ["รูป 1", "รูป 2", "รูป 3"])
        # The thumbnails are the chosen files, served through the local-file scheme.
        loaded = app.js("return Array.from(document.querySelectorAll('[data-testid=thumb] img'))"
                        ".map(i => i.complete && i.naturalWidth)")
        self.assertEqual(loaded, [8, 8, 8])

        self.assertEqual(self.run_to_end(app, "เริ่มอัปโหลด"), "เสร็จสิ้น! อัปโหลด 2 รายการ")
        text, cls, colour = app.log_lines()[-1]
        self.assertTrue(text.startswith("All done"), text)
        self.assertIn("2", text)
        self.assertEqual(cls, "done")
        self.assertIn("text-emerald-400", colour)

        uploads = self.fake.records("grid_upload")
        self.assertEqual([u["survey"] for u in uploads], ["S0001", "S0004"])
        wanted = [hashlib.sha256(i.read_bytes()).hexdigest() for i in images]
        for upload in uploads:
            filled = [row for row in upload["rows"] if row["file"]]
            self.assertEqual([row["file"]["sha256"] for row in filled], wanted)
            self.assertEqual([row["row"] for row in filled], ["ctl02", "ctl03", "ctl04"])
            # Every row gets the date; the invoice fields number the images, the last one gets
            # the tax invoice number.
            self.assertEqual([(row["date"], row["taxInvoice"]) for row in filled],
                             [("16/12/2569", "1"), ("16/12/2569", "2"), ("16/12/2569", "INV-0042/69")])
        self.assertEqual(self.desktop.stored_credentials(), {"username": USER, "password": PASSWORD})
        self.chrome_gone()

    def test_upload_with_files_dropped_on_the_window(self):
        if not drag_source_available():
            self.skipTest("no GTK bindings for Python (python3-gi) to offer files for a drop")
        self.fake.configure({"grid_pages": [["S0001", "S0002"]]})
        images = [e2e_env.write_image(self.files / f"drop-{n}.png", n) for n in (5, 4, 6)]
        book = self.workbook("dropped.xlsx", ["S0002"])
        app = self.signed_in_app()
        app.tab("อัปโหลด")
        app.type_into("#upload-date", "01/01/2570")
        app.type_into("#tax-invoice", "D-7")
        app.drop_files([images[0], book, images[1], images[2]])
        app.wait_status(lambda s: s.startswith("ไฟล์ Excel"), 30, "the dropped workbook's check")
        self.assertEqual(app.status(), "ไฟล์ Excel: dropped.xlsx (1 รายการ)")
        self.assertEqual(app.js("return document.querySelector('[data-testid=\"excel-row-uploadExcelPath\"] input').value"),
                         str(book))
        shown = app.js("return Array.from(document.querySelectorAll('[data-testid=thumb]')).map(t => t.textContent)")
        # Images in the order they were dropped, the workbook among them left out.
        self.assertEqual(len(shown), 3)
        for image, text in zip(images, shown):
            self.assertIn(image.name, text)

        self.assertEqual(self.run_to_end(app, "เริ่มอัปโหลด"), "เสร็จสิ้น! อัปโหลด 1 รายการ")
        uploads = self.fake.records("grid_upload")
        self.assertEqual([u["survey"] for u in uploads], ["S0002"])
        filled = [row for row in uploads[0]["rows"] if row["file"]]
        self.assertEqual([row["file"]["sha256"] for row in filled],
                         [hashlib.sha256(i.read_bytes()).hexdigest() for i in images])
        self.assertEqual(filled[-1]["taxInvoice"], "D-7")
        self.chrome_gone()

    def test_removal(self):
        self.fake.configure({"grid_pages": [[{"survey": "S0001", "images": 2}, {"survey": "S0002", "images": 1},
                                             "S0003"]]})
        book = self.workbook("remove.xlsx", ["S0001", "S0003"])
        app = self.signed_in_app()
        app.tab("ลบรูปภาพ")
        self.choose_workbook(app, book, 2)
        self.assertEqual(self.run_to_end(app, "ลบรูปภาพ"), "เสร็จสิ้น! ลบรูปจาก 1 รายการ")
        self.assertEqual(self.fake.records("grid_delete"), [{"survey": "S0001", "rows": ["ctl02", "ctl03"]}])
        text, cls, _ = app.log_lines()[-1]
        self.assertTrue(text.startswith("All done"), text)
        self.assertEqual(cls, "done")
        self.chrome_gone()

    def test_stop_in_the_middle_of_an_upload(self):
        # After signing in, the portal's first page shows its enter button only after a minute:
        # the job, Chrome launched and signed in, waits for it (up to its 10 s bound, polling a
        # page that answers at once) when the user presses stop.
        self.fake.configure({"grid_pages": [["S0001", "S0002"]], "enter_delay_ms": 60000})
        image = e2e_env.write_image(self.files / "one.png", 7)
        book = self.workbook("stop.xlsx", ["S0001", "S0002"])
        app = self.signed_in_app()
        app.tab("อัปโหลด")
        app.type_into("#upload-date", "16/12/2569")
        self.choose_workbook(app, book, 2)
        app.click("เพิ่มรูป")
        app.answer_open_dialog(image)
        stop = app.session.button("หยุด")
        app.click("เริ่มอัปโหลด")
        wait_until(lambda: self.fake.records("login"), JOB_TIMEOUT, "the job to sign in")
        stop.click()
        app.wait_status(lambda s: s.startswith(FAILED) or s.startswith("เสร็จสิ้น"), JOB_TIMEOUT, "the stop")
        self.assertEqual(app.status(), FAILED + "Stopped by user")
        errors = [line for line in app.log_lines() if line[1] == "error"]
        self.assertEqual([e[0] for e in errors], ["ERROR: Stopped by user"])
        self.assertIn("text-red-400", errors[0][2])
        self.assertEqual(self.fake.records("login"), [{"username": USER, "ok": True}])
        self.assertEqual(self.fake.records("enter"), [])
        self.assertEqual(self.fake.records("grid_editor"), [])
        # The buttons are back: a new run may start, the stop button is off again.
        self.assertTrue(app.session.button("เริ่มอัปโหลด").enabled())
        self.assertFalse(app.session.button("หยุด").enabled())
        self.chrome_gone()

    def test_wrong_password_fails_with_the_backend_text(self):
        book = self.workbook("wrong.xlsx", ["S0001"])
        app = self.signed_in_app(password="not-the-password", remember=False)
        app.tab("ลบรูปภาพ")
        self.choose_workbook(app, book, 1)
        status = self.run_to_end(app, "ลบรูปภาพ")
        self.assertTrue(status.startswith(FAILED), status)
        errors = [line[0] for line in app.log_lines() if line[1] == "error"]
        self.assertEqual(len(errors), 1, errors)
        backend_text = errors[0][len("ERROR: "):]
        self.assertTrue(backend_text)
        self.assertEqual(status, FAILED + backend_text)
        self.assertEqual(self.fake.records("login"), [{"username": USER, "ok": False}])
        self.assertIsNone(self.desktop.stored_credentials(), "remember was off")
        self.chrome_gone()


if __name__ == "__main__":
    unittest.main()
