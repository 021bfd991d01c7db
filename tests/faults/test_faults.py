"""Fault checks with the real backend running (the command harness or the window application):
Chrome killed in the middle of a job, the portal answering 500 or stalling, two jobs at once,
the program killed in the middle of a job, a read-only settings folder."""
import json
import os
import signal
import sys
import unittest
from pathlib import Path

import e2e_env
from app_driver import AppTestCase, JOB_TIMEOUT
from e2e_env import Desktop, PortalFake, wait_until
from harness_run import HarnessTestCase

USER = "staff01"
PASSWORD = "pass'w\\ord ไทย"
HTTP_STALL_BOUND = 60 + 60  # the HTTP client gives up on a silent server after 60 s; a minute of margin


def launch_folders(desktop, pid=None):
    """Browser launch folders ("morvane-PID-XXXXXX") in the desktop's temporary folder."""
    prefix = f"morvane-{pid}-" if pid else "morvane-"
    return sorted(p for p in Path(desktop.env["TMPDIR"]).iterdir() if p.name.startswith(prefix))


def chrome_folder(launch_folder):
    """Chrome's own temporary folder, as the launch folder's profile links to its socket."""
    return Path(os.readlink(launch_folder / "profile" / "SingletonSocket")).parent


def chrome_main(marker):
    """The browser process itself (not its helpers) of our desktop."""
    mains = [pid for pid, cmd in e2e_env.chrome_processes(marker)
             if "--remote-debugging-pipe" in cmd and "--type=" not in cmd]
    return mains[0] if mains else None


class HarnessFaultTest(HarnessTestCase):
    """The backend through the command harness, in a private desktop."""

    def run_harness(self, command, args, wrap=()):
        return self.start_harness(self.fake.origin, command, args, wrap)

    def upload_args(self, surveys=("S0001", "S0002")):
        image = e2e_env.write_image(self.files / "bill.png", 5)
        book = self.workbook("faults.xlsx", list(surveys))
        return {"config": {"username": USER, "password": PASSWORD, "date": "16/12/2569", "taxInvoice": "T-1",
                           "excelPath": str(book), "imagePaths": [str(image)], "contractValue": "C001",
                           "headless": True}}

    def billing_args(self, name="billing.xlsx"):
        return {"config": {"username": USER, "password": PASSWORD, "contractValue": "C001",
                           "startDate": "01/11/2567", "endDate": "30/11/2567",
                           "outputPath": str(self.files / name), "headless": True}}

    def assert_failed_job(self, run, bound):
        (kind, value), status = run.result(bound)
        self.assertEqual((kind, status), ("ok", 0))
        self.assertFalse(value["success"], value)
        self.assertTrue(value["error"], value)
        print(f"job error: {value['error']}", file=sys.stderr)
        return value["error"]

    # ---- Chrome killed --------------------------------------------------------------------------

    def test_chrome_killed_during_upload(self):
        # Each editor opens late: the job spends most of its time waiting on the portal.
        self.fake.configure({"grid_pages": [["S0001", "S0002", "S0003", "S0004"]], "grid_editor_delay_ms": 8000})
        run = self.run_harness("start_upload", self.upload_args(("S0001", "S0002", "S0003", "S0004")))
        wait_until(lambda: self.fake.records("grid_editor"), JOB_TIMEOUT, "the job to open an editor")
        main = wait_until(lambda: chrome_main(self.desktop.marker), 10, "the browser process")
        os.kill(main, signal.SIGKILL)
        error = self.assert_failed_job(run, 60)
        # The editor's wait counts the dead browser's failed evaluations as "not yet" and runs out.
        self.assertEqual(error, "Timeout waiting for element: #dtgEditImage_ctl02_Browsepath")
        errors = [line for line in run.logs() if line.startswith("ERROR: ")]
        self.assertEqual(errors, ["ERROR: " + error], run.logs())
        self.assertFalse(any(line.startswith("All done") for line in run.logs()))
        # No orphan: the browser's helper processes went with it.
        self.chrome_gone("every Chrome process to end")

    # ---- the harness killed ---------------------------------------------------------------------

    def test_harness_killed_during_upload_leaves_no_chrome(self):
        self.fake.configure({"grid_pages": [["S0001", "S0002", "S0003", "S0004"]], "grid_editor_delay_ms": 8000})
        run = self.run_harness("start_upload", self.upload_args(("S0001", "S0002", "S0003", "S0004")))
        wait_until(lambda: self.fake.records("grid_editor"), JOB_TIMEOUT, "the job to open an editor")
        self.assertIsNotNone(chrome_main(self.desktop.marker))
        run.process.kill()
        run.process.wait(30)
        self.chrome_gone("Chrome to end with the program that started it")

    def test_harness_killed_then_only_the_next_launch_removes_what_it_left(self):
        self.fake.configure({"grid_pages": [["S0001", "S0002", "S0003", "S0004"]], "grid_editor_delay_ms": 8000})
        run = self.run_harness("start_upload", self.upload_args(("S0001", "S0002", "S0003", "S0004")))
        wait_until(lambda: self.fake.records("grid_editor"), JOB_TIMEOUT, "the job to open an editor")
        killed = run.process.pid
        left = launch_folders(self.desktop, killed)
        self.assertEqual(len(left), 1, list(Path(self.desktop.env["TMPDIR"]).iterdir()))
        left_by_chrome = chrome_folder(left[0])
        run.process.kill()
        run.process.wait(30)
        self.chrome_gone("Chrome to end with the program that started it")
        # Nothing of the killed program ran to remove its profile, session cookie included.
        self.assertTrue((left[0] / "profile" / "Default").is_dir())
        self.assertTrue(left_by_chrome.is_dir())
        # A save that the killed program cut short, and one still under way in a live process.
        self.desktop.app_data.mkdir(parents=True, exist_ok=True)
        stale = self.desktop.app_data / f".app_config.json.{killed}-0123456789abcdef.tmp"
        live = self.desktop.app_data / f".contracts.json.{os.getpid()}-0123456789abcdef.tmp"
        for file in (stale, live):
            file.write_text("{")

        # A start alone reads or removes none of it.
        again = self.run_harness("load_config", {})
        (kind, _), status = again.result(60)
        self.assertEqual((kind, status), ("ok", 0))
        self.assertEqual(launch_folders(self.desktop), left)
        self.assertTrue(left_by_chrome.is_dir())
        self.assertTrue(stale.exists())
        self.assertTrue(live.exists())

        # Look-alikes the next launch must keep: a link, and (as root) another user's folder.
        tmp = Path(self.desktop.env["TMPDIR"])
        target = self.files / "linked"
        target.mkdir()
        (target / "keep").write_text("x")
        kept = [tmp / f"morvane-{killed}-lInK00"]
        kept[0].symlink_to(target, target_is_directory=True)
        if os.geteuid() == 0:
            foreign = tmp / f"morvane-{killed}-nObOdY"
            (foreign / "profile").mkdir(parents=True)
            os.chown(foreign, 65534, 65534)
            kept.append(foreign)

        # The next launch (a job of another run) removes the dead run's folders, and only those.
        self.fake.configure({"grid_pages": [["S0001", "S0002"]], "grid_editor_delay_ms": 0})
        job = self.run_harness("start_upload", self.upload_args(("S0001", "S0002")))
        job_folder = wait_until(lambda: launch_folders(self.desktop, job.process.pid), JOB_TIMEOUT,
                                "the job's launch folder")[0]
        wait_until(lambda: (job_folder / "profile" / "SingletonSocket").is_symlink(), JOB_TIMEOUT,
                   "the job's Chrome to start")
        self.assertFalse(left[0].exists())
        self.assertFalse(left_by_chrome.exists())
        for path in kept:
            self.assertTrue(path.is_symlink() or path.is_dir(), path)
        self.assertEqual((target / "keep").read_text(), "x")

        # A launch while that run lives keeps its folders and its browser: held stopped, the run
        # is alive whatever its job is doing.
        os.kill(job.process.pid, signal.SIGSTOP)
        self.addCleanup(lambda: job.process.poll() is None and os.kill(job.process.pid, signal.SIGCONT))
        job_chrome = chrome_main(self.desktop.marker)
        self.assertIsNotNone(job_chrome)
        fetch = self.run_harness("fetch_contracts", {"username": USER, "password": PASSWORD})
        (kind, _), status = fetch.result(JOB_TIMEOUT)
        self.assertEqual((kind, status), ("ok", 0))
        self.assertTrue((job_folder / "profile").is_dir())
        self.assertTrue(chrome_folder(job_folder).is_dir())
        self.assertTrue(e2e_env.process_alive(job_chrome))
        os.kill(job.process.pid, signal.SIGCONT)
        (kind, value), status = job.result(JOB_TIMEOUT)
        self.assertEqual((kind, status), ("ok", 0), value)
        self.assertEqual(launch_folders(self.desktop), sorted(kept))
        self.chrome_gone()

    # ---- the portal answering 500 ---------------------------------------------------------------

    def test_contract_fetch_with_the_bypass_page_answering_500(self):
        self.fake.configure({"faults": {"/BillingSurvey/bypassloginToBilling.aspx": {"mode": "500"}}})
        run = self.run_harness("fetch_contracts", {"username": USER, "password": PASSWORD})
        (kind, value), status = run.result(JOB_TIMEOUT)
        self.assertEqual((kind, status, value), ("err", 1, "No redirect from bypassloginToBilling"))
        self.assertEqual([f["path"] for f in self.fake.records("fault")], ["/BillingSurvey/bypassloginToBilling.aspx"])
        # A failed fetch caches nothing: the built-in list still answers.
        self.assertFalse((self.desktop.app_data / "contracts.json").exists())
        run = self.run_harness("get_cached_contracts", {})
        (kind, value), _ = run.result(30)
        self.assertEqual((kind, len(value)), ("ok", 11))
        self.chrome_gone()

    def test_billing_report_answering_500(self):
        # The browser's contract post-back goes through; the report's own post gets 500. An error
        # page holds no rows: it must fail the export, not pass for an empty billing list.
        self.fake.configure({"faults": {"/BillingSurvey/frmBillingSurvey.aspx": {"mode": "500", "methods": ["POST"],
                                                                                  "after": 1}}})
        run = self.run_harness("generate_billing", self.billing_args())
        (kind, value), status = run.result(JOB_TIMEOUT)
        self.assertEqual((kind, status), ("ok", 0))
        self.assertEqual(value, {"success": False, "count": 0, "error": "HTTP request failed: HTTP status 500"})
        self.assertEqual([f["method"] for f in self.fake.records("fault")], ["POST"])
        self.assertNotIn("Page 1: no data rows, stopping", run.logs())
        self.assertFalse((self.files / "billing.xlsx").exists())
        self.chrome_gone()

    def test_login_page_answering_500_fails_the_upload_clearly(self):
        self.fake.configure({"faults": {"/esurvey/": {"mode": "500", "methods": ["GET"]}}})
        run = self.run_harness("start_upload", self.upload_args())
        error = self.assert_failed_job(run, JOB_TIMEOUT)
        self.assertIn("ERROR: " + error, run.logs())
        self.assertEqual(self.fake.records("login"), [])
        self.chrome_gone()

    def test_billing_with_no_rows_and_a_missing_folder_fails_at_the_save(self):
        # Nothing is written before the export: the sign-in and the first page come first, then the
        # save fails with the writer's reason and no "Exported" line.
        self.fake.configure({"billing_report": {"pages": []}})
        billing = self.billing_args()
        billing["config"]["outputPath"] = str(self.files / "missing" / "billing.xlsx")
        run = self.run_harness("generate_billing", billing)
        (kind, value), status = run.result(JOB_TIMEOUT)
        self.assertEqual((kind, status), ("ok", 0))
        self.assertEqual(value, {"success": False, "count": 0,
                                 "error": "Failed to save Excel: No such file or directory"})
        self.assertEqual(run.logs(), ["Logging in...", "Logged in", "Navigated to billing",
                                      "Starting billing generation: contract=C001, dates=01/11/2567 to 30/11/2567",
                                      "Fetching page 1...", "Page 1: no data rows, stopping"])
        self.assertEqual([post["page"] for post in self.fake.records("billing_post")], [1])
        self.assertFalse((self.files / "missing").exists())
        self.chrome_gone()

    # ---- the portal stalling --------------------------------------------------------------------

    def test_billing_report_stalling_ends_with_an_error(self):
        self.fake.configure({"faults": {"/BillingSurvey/frmBillingSurvey.aspx": {"mode": "stall", "methods": ["POST"],
                                                                                  "after": 1}}})
        run = self.run_harness("generate_billing", self.billing_args())
        (kind, value), status = run.result(JOB_TIMEOUT + HTTP_STALL_BOUND)
        self.assertEqual((kind, status), ("ok", 0))
        self.assertFalse(value["success"], value)
        self.assertTrue(value["error"].startswith("HTTP request failed: "), value)
        self.assertFalse((self.files / "billing.xlsx").exists())
        self.fake.configure({"stall_release": True})

    def test_login_page_stalling_ends_with_an_error(self):
        self.fake.configure({"faults": {"/esurvey/": {"mode": "stall", "methods": ["GET"]}}})
        run = self.run_harness("start_upload", self.upload_args())
        error = self.assert_failed_job(run, JOB_TIMEOUT + HTTP_STALL_BOUND)
        self.assertIn("ERROR: " + error, run.logs())
        self.fake.configure({"stall_release": True})
        self.chrome_gone()

    # ---- two jobs at once -----------------------------------------------------------------------

    def test_two_jobs_at_once_in_two_processes(self):
        self.fake.configure({"grid_pages": [["S0001", "S0002", "S0003"]]})
        upload = self.run_harness("start_upload", self.upload_args(("S0001", "S0003")))
        billing = self.run_harness("generate_billing", self.billing_args())
        (kind, value), status = upload.result(JOB_TIMEOUT)
        self.assertEqual((kind, status, value), ("ok", 0, {"success": True, "count": 2, "error": None}))
        (kind, value), status = billing.result(JOB_TIMEOUT)
        self.assertEqual((kind, status, value), ("ok", 0, {"success": True, "count": 15, "error": None}))
        self.assertEqual(sorted(u["survey"] for u in self.fake.records("grid_upload")), ["S0001", "S0003"])
        self.assertEqual(len(e2e_env.read_xlsx(self.files / "billing.xlsx")["Billing"]), 16)
        self.chrome_gone()

    # ---- a read-only settings folder ------------------------------------------------------------

    def test_nul_in_a_workbook_path_is_refused(self):
        # The file system would read such a path only up to the NUL: another file than the one named.
        book = self.workbook("in.xlsx", ["S0001"])
        run = self.run_harness("validate_excel", {"path": str(book)})
        self.assertEqual(run.result(30)[0], ("ok", 1))
        run = self.run_harness("validate_excel", {"path": str(book) + "\u0000.txt"})
        (kind, value), status = run.result(30)
        self.assertEqual((kind, status, value),
                         ("err", 1, "ไม่สามารถเปิดไฟล์ Excel: the path holds a NUL character"))

        upload = self.upload_args()
        upload["config"]["excelPath"] = str(book) + "\u0000x"
        run = self.run_harness("start_upload", upload)
        self.assertEqual(self.assert_failed_job(run, 60), "Failed to open Excel: the path holds a NUL character")
        self.assertEqual(run.logs(), [])

        # The billing job reads the portal first and meets the path only at its save.
        billing = self.billing_args()
        billing["config"]["outputPath"] = str(self.files / "billing.xlsx") + "\u0000.txt"
        run = self.run_harness("generate_billing", billing)
        self.assertEqual(self.assert_failed_job(run, JOB_TIMEOUT),
                         "Failed to save Excel: the path holds a NUL character")
        self.assertEqual(run.logs()[-2:], ["Fetching page 4...", "No more new data, stopping"])
        self.assertFalse((self.files / "billing.xlsx").exists())
        self.chrome_gone()

    def test_read_only_settings_folder(self):
        folder = self.desktop.app_data
        first = self.run_harness("save_config", {"config": {"remember": False, "headless": True}})
        self.assertEqual(first.result(30)[0], ("ok", None))
        saved = (folder / "app_config.json").read_bytes()
        folder.chmod(0o555)
        self.addCleanup(folder.chmod, 0o755)
        # As root the permission bits bind only without the override capabilities.
        wrap = ()
        if os.geteuid() == 0:
            wrap = ("setpriv", "--inh-caps=-dac_override,-dac_read_search",
                    "--bounding-set=-dac_override,-dac_read_search")

        run = self.run_harness("save_config", {"config": {"remember": True, "headless": False}}, wrap)
        (kind, value), status = run.result(30)
        self.assertEqual((kind, status), ("err", 1), value)
        self.assertIn("Permission denied", value)
        self.assertEqual((folder / "app_config.json").read_bytes(), saved)
        self.assertEqual(sorted(p.name for p in folder.iterdir()), ["app_config.json"], "no temporary file left")

        # Everything else still works.
        run = self.run_harness("load_config", {}, wrap)
        self.assertEqual(run.result(30)[0], ("ok", {"remember": False, "headless": True}))
        run = self.run_harness("get_cached_contracts", {}, wrap)
        (kind, value), _ = run.result(30)
        self.assertEqual((kind, len(value)), ("ok", 11))
        run = self.run_harness("save_credentials", {"username": USER, "password": PASSWORD}, wrap)
        self.assertEqual(run.result(30)[0], ("ok", None))
        self.assertEqual(self.desktop.stored_credentials(), {"username": USER, "password": PASSWORD})
        run = self.run_harness("generate_billing", self.billing_args(), wrap)
        (kind, value), _ = run.result(JOB_TIMEOUT)
        self.assertEqual((kind, value), ("ok", {"success": True, "count": 15, "error": None}))
        # The fetched list cannot be cached, yet the fetch itself succeeds.
        run = self.run_harness("fetch_contracts", {"username": USER, "password": PASSWORD}, wrap)
        (kind, value), _ = run.result(JOB_TIMEOUT)
        self.assertEqual(kind, "ok", value)
        self.assertEqual(len(value), 4)
        self.chrome_gone()


class AppFaultTest(AppTestCase):
    """The window application, its jobs started through the page's own bridge."""

    fake_config = {"grid_pages": [["S0001", "S0002", "S0003", "S0004"]]}

    def invoke_all(self, app, calls, timeout=JOB_TIMEOUT):
        """Runs several commands at once through the page bridge; their answers in order."""
        script = ("const done = arguments[arguments.length - 1];"
                  "Promise.all(arguments[0].map(([c, a]) => window.__MORVANE_IPC__.invoke(c, a)"
                  ".then(v => ({ok: v}), e => ({err: String(e)})))).then(done);")
        return app.session.execute_async(script, calls, timeout=timeout)

    def job_configs(self, surveys=("S0001", "S0003")):
        image = e2e_env.write_image(self.files / "bill.png", 9)
        book = self.workbook("jobs.xlsx", list(surveys))
        upload = {"username": USER, "password": PASSWORD, "date": "16/12/2569", "taxInvoice": "T-9",
                  "excelPath": str(book), "imagePaths": [str(image)], "contractValue": "C001", "headless": True}
        billing = {"username": USER, "password": PASSWORD, "contractValue": "C002", "startDate": "01/11/2567",
                   "endDate": "30/11/2567", "outputPath": str(self.files / "both.xlsx"), "headless": True}
        return upload, billing

    def test_two_jobs_at_once_in_one_application(self):
        app = self.start_app()
        upload, billing = self.job_configs()
        answers = self.invoke_all(app, [["start_upload", {"config": upload}],
                                        ["generate_billing", {"config": billing}]])
        self.assertEqual(answers, [{"ok": {"success": True, "count": 2, "error": None}},
                                   {"ok": {"success": True, "count": 15, "error": None}}])
        self.assertEqual(sorted(u["survey"] for u in self.fake.records("grid_upload")), ["S0001", "S0003"])
        self.assertEqual(sorted(c["value"] for c in self.fake.records("contract_chosen")), ["C001", "C002"])
        self.assertEqual(len(e2e_env.read_xlsx(self.files / "both.xlsx")["Billing"]), 16)
        self.chrome_gone()

    def test_chrome_killed_during_a_removal_shows_the_failure(self):
        self.fake.configure({"grid_pages": [[{"survey": s, "images": 1} for s in ("S0001", "S0002", "S0003")]],
                             "grid_editor_delay_ms": 8000})
        book = self.workbook("remove.xlsx", ["S0001", "S0002", "S0003"])
        app = self.start_app()
        app.wait_status(lambda s: s.endswith("(แคช)"), JOB_TIMEOUT, "the cached list")
        app.type_into("#username", USER)
        app.type_into("#password", PASSWORD)
        app.set_checkbox("ซ่อนเบราว์เซอร์", True)
        # The page chose the first contract of the built-in list: the portal offers it.
        self.fake.configure({"contracts": [[app.value("#contract"), "first"]]})
        app.tab("ลบรูปภาพ")
        app.click("เรียกดู")
        app.answer_open_dialog(book)
        app.wait_status(lambda s: s.startswith("ไฟล์ Excel"), 30, "the workbook check")
        app.click("ลบรูปภาพ")
        wait_until(lambda: self.fake.records("grid_editor"), JOB_TIMEOUT, "the job to open an editor")
        main = wait_until(lambda: chrome_main(self.desktop.marker), 10, "the browser process")
        os.kill(main, signal.SIGKILL)
        status = app.wait_status(lambda s: s.startswith("ล้มเหลว: ") or s.startswith("เสร็จสิ้น"), JOB_TIMEOUT,
                                 "the job to end")
        errors = [line for line in app.log_lines() if line[1] == "error"]
        self.assertEqual(len(errors), 1, app.log_lines())
        # The delete box's wait runs out: a dead browser's failed evaluations count as "not yet".
        self.assertEqual(errors[0][0], "ERROR: Timeout waiting for element: #dtgEditImage_ctl02_chkDel")
        self.assertEqual(status, "ล้มเหลว: " + errors[0][0][len("ERROR: "):])
        self.assertFalse(any(line[0].startswith("All done") for line in app.log_lines()), app.log_lines())
        self.assertIn("text-red-400", errors[0][2])
        self.assertTrue(app.session.button("ลบรูปภาพ").enabled(), "a new run may start")
        self.chrome_gone("every Chrome process to end")

    def test_application_killed_during_upload_leaves_no_chrome(self):
        self.fake.configure({"grid_editor_delay_ms": 8000})
        app = self.start_app()
        upload, _ = self.job_configs(("S0001", "S0002", "S0003", "S0004"))
        app.js("window.__MORVANE_IPC__.invoke('start_upload', {config: arguments[0]}); return true;", upload)
        wait_until(lambda: self.fake.records("grid_editor"), JOB_TIMEOUT, "the job to open an editor")
        self.assertIsNotNone(chrome_main(self.desktop.marker))
        windows = self.desktop.leftovers(str(e2e_env.app_binary()))
        self.assertEqual(len(windows), 1, windows)
        left = launch_folders(self.desktop, windows[0][0])
        self.assertEqual(len(left), 1, list(Path(self.desktop.env["TMPDIR"]).iterdir()))
        os.kill(windows[0][0], signal.SIGKILL)
        wait_until(lambda: not e2e_env.process_alive(windows[0][0]), 30, "the application to die")
        left_by_chrome = chrome_folder(left[0])
        self.chrome_gone("Chrome to end with the application")
        self.assertTrue(left[0].exists())
        self.assertTrue(left_by_chrome.is_dir())
        # The next start alone removes nothing; its first launch of Chrome removes what the killed
        # application left.
        app = self.start_app()
        app.wait_status(lambda s: s.endswith("(แคช)"), JOB_TIMEOUT, "the cached list")
        self.assertEqual(launch_folders(self.desktop), left)
        self.assertTrue(left_by_chrome.is_dir())
        answers = self.invoke_all(app, [["fetch_contracts", {"username": USER, "password": PASSWORD}]])
        self.assertIn("ok", answers[0], answers)
        self.assertEqual(launch_folders(self.desktop), [])
        self.assertFalse(left_by_chrome.exists())
        self.chrome_gone()


if __name__ == "__main__":
    unittest.main()
