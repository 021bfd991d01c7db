"""A private desktop for one end-to-end run: its own X server (Xvfb), D-Bus session with an
unlocked gnome-keyring (the Secret Service), HOME and XDG folders, the portal fake, and helpers
to find, type into and clean up what runs there.

Every process started from here carries MORVANE_E2E_MARKER=<unique id> in its environment, so
that leftovers (an orphaned Chrome, say) are found by marker rather than by name, and only ours.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request
import uuid
import zipfile
from pathlib import Path
from xml.etree import ElementTree

SOURCE_DIR = Path(os.environ.get("MORVANE_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BINARY_DIR = Path(os.environ.get("MORVANE_BINARY_DIR", SOURCE_DIR / "build"))


def app_binary():
    return Path(os.environ.get("MORVANE_APP", BINARY_DIR / "src/app/morvane-test-window"))


def harness_binary():
    return Path(os.environ.get("MORVANE_HARNESS", BINARY_DIR / "src/app/morvane-harness"))


class Timeout(AssertionError):
    pass


def wait_until(test, timeout, what, interval=0.1):
    """Polls `test` until it gives a true value, which it returns; fails naming `what` once
    `timeout` seconds have passed. A hang guard only: no result depends on how fast it is."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = test()
            if value:
                return value
        except Exception as error:  # not yet
            last_error = error
        if time.monotonic() > deadline:
            detail = f" (last error: {last_error!r})" if last_error else ""
            raise Timeout(f"timed out after {timeout}s waiting for {what}{detail}")
        time.sleep(interval)


def read_fd_line(fd, timeout, what):
    """Reads one line that a child writes to the pipe `fd` (then closes it)."""
    data = b""
    deadline = time.monotonic() + timeout
    os.set_blocking(fd, False)
    try:
        while not data.endswith(b"\n"):
            try:
                chunk = os.read(fd, 256)
            except BlockingIOError:
                chunk = None
            if chunk == b"":
                break
            if chunk:
                data += chunk
                continue
            if time.monotonic() > deadline:
                raise Timeout(f"timed out waiting for {what}")
            time.sleep(0.05)
    finally:
        os.close(fd)
    return data.decode().strip()


# ---- processes ----------------------------------------------------------------------------------

def process_environ(pid):
    try:
        raw = Path(f"/proc/{pid}/environ").read_bytes()
    except OSError:
        return {}
    out = {}
    for item in raw.split(b"\0"):
        key, sep, value = item.partition(b"=")
        if sep:
            out[key.decode(errors="replace")] = value.decode(errors="replace")
    return out


def process_cmdline(pid):
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return ""


def process_alive(pid):
    """True while `pid` exists and is not a zombie."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return stat.rsplit(")", 1)[1].split()[0] != "Z"


def _become_subreaper():
    # Orphans of what this process starts (a browser whose parent was killed, say) are then
    # re-parented here instead of to init, so that they stay findable as our descendants.
    try:
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        PR_SET_CHILD_SUBREAPER = 36
        return libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0
    except (OSError, AttributeError):
        return False


SUBREAPER = _become_subreaper()


def descendants(root=None):
    """Live descendants (pid, command line) of `root` (this process by default)."""
    root = os.getpid() if root is None else root
    children = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        fields = stat.rsplit(")", 1)[1].split()
        if fields[0] == "Z":
            continue
        children.setdefault(int(fields[1]), []).append(int(entry.name))
    found, queue = [], [root]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return [(pid, process_cmdline(pid)) for pid in found if process_alive(pid)]


def marked_processes(marker, contains=None):
    """Live processes (pid, command line) whose environment carries our marker (programs that
    rewrite their environment block, such as Chrome, are found as descendants instead)."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        pid = int(entry.name)
        if pid == os.getpid() or not process_alive(pid):
            continue
        if process_environ(pid).get("MORVANE_E2E_MARKER") != marker:
            continue
        cmd = process_cmdline(pid)
        if contains is None or contains in cmd:
            found.append((pid, cmd))
    return found


def is_chrome(cmd):
    program = cmd.split(" ")[0].rsplit("/", 1)[-1]
    return program.startswith("chrom") or program == "chrome"


def chrome_processes(marker=None):
    """Chrome processes started, directly or not, from this test process (orphans included)."""
    return [(pid, cmd) for pid, cmd in descendants() if is_chrome(cmd)]


# ---- workbooks ----------------------------------------------------------------------------------

def write_xlsx(path, rows, sheet_name="Sheet1"):
    """A minimal .xlsx (inline strings) with `rows` (lists of texts) on its first sheet."""
    def cell_ref(r, c):
        letters = ""
        c += 1
        while c:
            c, rem = divmod(c - 1, 26)
            letters = chr(65 + rem) + letters
        return f"{letters}{r + 1}"

    def esc(text):
        return (str(text).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;"))

    sheet_rows = []
    for r, row in enumerate(rows):
        cells = "".join(f'<c r="{cell_ref(r, c)}" t="inlineStr"><is><t>{esc(v)}</t></is></c>'
                        for c, v in enumerate(row) if v is not None)
        sheet_rows.append(f'<row r="{r + 1}">{cells}</row>')
    files = {
        "[Content_Types].xml": (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/xl/workbook.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
            '<Override PartName="/xl/worksheets/sheet1.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
            "</Types>"),
        "_rels/.rels": (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" '
            'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" '
            'Target="xl/workbook.xml"/></Relationships>'),
        "xl/workbook.xml": (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
            'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
            f'<sheets><sheet name="{esc(sheet_name)}" sheetId="1" r:id="rId1"/></sheets></workbook>'),
        "xl/_rels/workbook.xml.rels": (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" '
            'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" '
            'Target="worksheets/sheet1.xml"/></Relationships>'),
        "xl/worksheets/sheet1.xml": (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
            f'<sheetData>{"".join(sheet_rows)}</sheetData></worksheet>'),
    }
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, text in files.items():
            archive.writestr(name, text)
    return path


def read_xlsx(path):
    """Sheets of a workbook as {name: [[cell text, ...], ...]}, read independently of the
    program's own reader (shared and inline strings, numbers as written)."""
    ns = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
          "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
          "p": "http://schemas.openxmlformats.org/package/2006/relationships"}
    with zipfile.ZipFile(path) as archive:
        names = set(archive.namelist())
        shared = []
        if "xl/sharedStrings.xml" in names:
            root = ElementTree.fromstring(archive.read("xl/sharedStrings.xml"))
            for si in root.findall("m:si", ns):
                shared.append("".join(t.text or "" for t in si.iter(f"{{{ns['m']}}}t")))
        rels = ElementTree.fromstring(archive.read("xl/_rels/workbook.xml.rels"))
        targets = {rel.get("Id"): rel.get("Target") for rel in rels.findall("p:Relationship", ns)}
        workbook = ElementTree.fromstring(archive.read("xl/workbook.xml"))
        sheets = {}
        for sheet in workbook.find("m:sheets", ns).findall("m:sheet", ns):
            target = targets[sheet.get(f"{{{ns['r']}}}id")].lstrip("/")
            if not target.startswith("xl/"):
                target = "xl/" + target
            root = ElementTree.fromstring(archive.read(target))
            rows = []
            for row in root.iter(f"{{{ns['m']}}}row"):
                values = {}
                for cell in row.findall("m:c", ns):
                    ref = cell.get("r")
                    col = 0
                    for ch in ref:
                        if ch.isalpha():
                            col = col * 26 + (ord(ch.upper()) - 64)
                    kind = cell.get("t")
                    if kind == "inlineStr":
                        text = "".join(t.text or "" for t in cell.iter(f"{{{ns['m']}}}t"))
                    else:
                        v = cell.find("m:v", ns)
                        text = v.text if v is not None and v.text is not None else ""
                        if kind == "s":
                            text = shared[int(text)]
                    values[col - 1] = text
                width = max(values) + 1 if values else 0
                rows.append([values.get(i, "") for i in range(width)])
            sheets[sheet.get("name")] = rows
        return sheets


def write_image(path, seed):
    """A small valid PNG whose bytes depend on `seed` (a distinct picture per file)."""
    import struct
    import zlib

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    width = height = 8
    raw = b"".join(b"\0" + b"".join(bytes(((seed * 37 + x * 11 + y * 5) % 256, (seed * 13) % 256, (x * y + seed) % 256))
                                     for x in range(width))
                   for y in range(height))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
    Path(path).write_bytes(png)
    return path


# ---- the portal fake ----------------------------------------------------------------------------

class PortalFake:
    def __init__(self, env, config=None):
        script = SOURCE_DIR / "tools/portal_fake/server.py"
        self.process = subprocess.Popen(
            [sys.executable, str(script), "--port", "0", "--config", json.dumps(config or {})],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, start_new_session=True)
        line = self.process.stdout.readline().decode().strip()
        if not line.startswith("listening on "):
            self.process.kill()
            raise RuntimeError(f"portal fake did not start: {line!r}")
        self.origin = line[len("listening on "):]

    def _call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.origin + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=30) as answer:
            return json.loads(answer.read() or b"{}")

    def state(self):
        return self._call("GET", "/__fake/state")

    def records(self, kind):
        return self.state()["records"].get(kind, [])

    def configure(self, values):
        self._call("POST", "/__fake/config", values)

    def reset(self):
        self._call("POST", "/__fake/reset", {})

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()


# ---- the private desktop ------------------------------------------------------------------------

class Desktop:
    """Xvfb + D-Bus + gnome-keyring + fresh HOME/XDG folders, torn down by close()."""

    def __init__(self, name="e2e"):
        self.marker = f"{name}-{uuid.uuid4().hex[:12]}"
        # Short: Chrome's socket paths below TMPDIR must stay within the 108 bytes of a socket name.
        self.root = Path(tempfile.mkdtemp(prefix="morvane-e2e-"))
        self.processes = []
        folders = {k: self.root / k for k in ("home", "data", "cache", "config", "runtime", "files", "t")}
        for folder in folders.values():
            folder.mkdir()
        folders["runtime"].chmod(0o700)
        self.files = folders["files"]
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY",
                            "MORVANE_PORTAL_ORIGIN", "MORVANE_TEST_HOOKS", "WEBKIT_INSPECTOR_SERVER")}
        env.update(HOME=str(folders["home"]), XDG_DATA_HOME=str(folders["data"]),
                   XDG_CACHE_HOME=str(folders["cache"]), XDG_CONFIG_HOME=str(folders["config"]),
                   XDG_RUNTIME_DIR=str(folders["runtime"]), MORVANE_E2E_MARKER=self.marker,
                   TMPDIR=str(folders["t"]), GTK_USE_PORTAL="0",
                   NO_AT_BRIDGE="1", GTK_A11Y="none", LANG=os.environ.get("LANG", "C.UTF-8"))
        self.env = env
        try:
            self._start_display()
            self._start_bus()
            self._start_keyring()
        except BaseException:
            self.close()
            raise

    # The application-data folder the program uses (identifier under XDG_DATA_HOME).
    @property
    def app_data(self):
        return Path(self.env["XDG_DATA_HOME"]) / "io.quenlow.morvane"

    def _spawn(self, argv, **kwargs):
        kwargs.setdefault("env", self.env)
        kwargs.setdefault("start_new_session", True)
        process = subprocess.Popen(argv, **kwargs)
        self.processes.append(process)
        return process

    def _start_display(self):
        read_end, write_end = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                     "-noreset"], pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = read_fd_line(read_end, 30, "the X server")
        self.env["DISPLAY"] = f":{number}"

    def _start_bus(self):
        # A session bus that activates no services: nothing of the host's desktop (document
        # portal with its FUSE mount, accessibility bus, dconf) starts behind the test's back.
        config = self.root / "session-bus.conf"
        config.write_text(
            '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"'
            ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">'
            "<busconfig><type>session</type>"
            f"<listen>unix:dir={self.root / 'runtime'}</listen><auth>EXTERNAL</auth>"
            '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
            '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>')
        read_end, write_end = os.pipe()
        self._spawn(["dbus-daemon", f"--config-file={config}", "--nofork", "--nopidfile",
                     f"--print-address={write_end}"],
                    pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = read_fd_line(read_end, 30, "the D-Bus session")

    def _start_keyring(self):
        # A newline on standard input unlocks the login keyring with an empty password; an empty
        # input would make it try a prompt and storing would fail.
        keyring = self._spawn(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        keyring.stdin.write(b"\n")
        keyring.stdin.close()
        wait_until(lambda: "org.freedesktop.secrets" in self.bus_names(), 30, "the Secret Service on the bus")

    def bus_names(self):
        out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                              "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"],
                             env=self.env, capture_output=True, text=True, timeout=10).stdout
        return out

    def stored_credentials(self):
        """The program's credential entry as the Secret Service holds it: the JSON that the
        secret carries as UTF-16LE text, or None when there is no entry."""
        done = subprocess.run(["secret-tool", "lookup", "service", "io.quenlow.morvane"], env=self.env,
                              capture_output=True, timeout=30)
        if done.returncode != 0 or not done.stdout:
            return None
        return json.loads(done.stdout.decode("utf-16-le"))

    def xdotool(self, *args, check=True, timeout=30):
        done = subprocess.run(["xdotool", *map(str, args)], env=self.env, capture_output=True, text=True,
                              timeout=timeout)
        if check and done.returncode != 0:
            raise RuntimeError(f"xdotool {' '.join(map(str, args))} failed: {done.stderr.strip()}")
        return done.stdout.strip()

    def find_window(self, title, timeout=30):
        """The X window whose title is exactly `title` (waits for it to be mapped)."""
        def look():
            out = self.xdotool("search", "--onlyvisible", "--name", f"^{title}$", check=False)
            ids = [line for line in out.splitlines() if line.strip()]
            return ids[-1] if ids else None
        return wait_until(look, timeout, f"the window {title!r}")

    def window_exists(self, window):
        out = self.xdotool("search", "--onlyvisible", "--name", ".", check=False)
        return window in out.split()

    def window_gone(self, window, timeout=30):
        wait_until(lambda: not self.window_exists(window), timeout, f"window {window} to close")

    def focus_and_type(self, window, keys_before=(), text=None, keys_after=()):
        """Gives `window` the keyboard focus and types there as a user would (XTEST events)."""
        self.xdotool("windowfocus", "--sync", window)
        # Keys go where the X focus is: wait until it is on the window (or inside it).
        wait_until(lambda: window in (self.xdotool("getwindowfocus", check=False),
                                      self.xdotool("getwindowfocus", "-f", check=False)), 5, "the keyboard focus")
        for key in keys_before:
            self.xdotool("key", "--clearmodifiers", key)
        if text is not None:
            self.xdotool("type", "--delay", "15", "--clearmodifiers", text, timeout=120)
        for key in keys_after:
            self.xdotool("key", "--clearmodifiers", key)

    def leftovers(self, contains=None):
        return [(pid, cmd) for pid, cmd in descendants() if contains is None or contains in cmd]

    def close(self):
        # Whatever still runs of ours (the app, Chrome, the driver), then the desktop.
        for pid, _ in marked_processes(self.marker) + [p for p in descendants() if is_chrome(p[1])]:
            if pid in {p.pid for p in self.processes}:
                continue
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        for process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except OSError:
                    process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    try:
                        os.killpg(process.pid, signal.SIGKILL)
                    except OSError:
                        process.kill()
                    process.wait()
        self.processes.clear()
        shutil.rmtree(self.root, ignore_errors=True)
