"""Faults on request: portal pages that answer HTTP 500, never answer (a stalled server), answer
late, or answer without end.

Scenario settings (STATE.config):
  "faults": {
      "<path>": {"mode": "500" | "stall" | "delay" | "endless_body" | "huge_body" | "endless_head"
                         | "trickle_body" | "trickle_head" | "held_page",
                 "methods": ["GET", "POST"]   (default both),
                 "after": n                   let the first n matching requests through (0),
                 "count": k                   fault only the k requests after those (default: all),
                 "seconds": s                 "delay" only: how long to hold the request (5),
                 "trickle_ms": ms             the pause between two trickled bytes (1500)}
      ...
  }
  "stall_release": false     set true to let stalled requests go (they are then hung up on)

A stalled request holds its connection open, sending nothing, until "stall_release" is set or
the fake stops; it is then closed without an answer. A held page sends the page's own answer (its
head without a length, and its whole body), then a blank every "trickle_ms" until the client hangs
up or "stall_release" is set; the connection is then closed, so that a client still reading takes
the page as it was answered. A delayed request is held for its seconds,
sending nothing, and then answered as it would have been without the fault.

The answers without end start with the head the page would have given (its status, its headers,
its cookies, the bypass page's location among them), then:
  endless_body   a body without length, sent as fast as the client takes it;
  huge_body      a Content-Length of 2 GiB, and a body sent as fast as the client takes it;
  endless_head   header lines without end instead of the head's end;
  trickle_body   a body without length, one byte per "trickle_ms";
  trickle_head   the status line alone, then one byte of a header line per "trickle_ms".
Each goes on until the client hangs up or the fake stops.

Paths covered: the login, first and main pages, the bypass page and the billing page.
Records: "fault" {path, method, mode}; for a held page also "fault_ended" {path, method, mode,
how: "hung up" | "released"} when it ends.
"""
import importlib
import pkgutil
import time

from .core import INTERCEPTS, ROUTES, STATE, Response

PATHS = ("/esurvey/", "/esurvey/frmFirstPage.aspx", "/esurvey/frmMain.aspx",
         "/BillingSurvey/bypassloginToBilling.aspx", "/BillingSurvey/frmBillingSurvey.aspx")

_seen = {}  # (path, method) -> matching requests so far


def _hang_up_when_released(out):
    while not STATE.config.get("stall_release"):
        time.sleep(0.05)


def fault(request):
    faults = STATE.config.get("faults") or {}
    rule = faults.get(request.path)
    if not rule:
        return None
    if request.method not in rule.get("methods", ["GET", "POST"]):
        return None
    with STATE.lock:
        key = (request.path, request.method)
        _seen[key] = _seen.get(key, 0) + 1
        after = int(rule.get("after", 0))
        if _seen[key] <= after:
            return None
        if "count" in rule and _seen[key] > after + int(rule["count"]):
            return None
    mode = str(rule.get("mode", "500"))
    STATE.record("fault", path=request.path, method=request.method, mode=mode)
    if mode == "delay":
        time.sleep(float(rule.get("seconds", 5)))
        return None
    if mode in _ENDLESS:
        response = Response(b"")
        response.raw_writer = _ENDLESS[mode](_real_answer(request), request, rule)
        return response
    if mode == "stall":
        response = Response(b"")
        response.raw_writer = _hang_up_when_released
        return response
    return Response("<html><body><h1>Server Error in '/' Application.</h1>Runtime Error</body></html>",
                    status=500)


# ---- answers without end ----------------------------------------------------------------------

FILLER = b"<!-- " + b"x" * 65500 + b" -->"  # 64 KiB


def _real_answer(request):
    """The answer the page itself gives this request, the faults aside."""
    handlers = [h for h in INTERCEPTS.get((request.method, request.path), []) if h is not fault]
    if (request.method, request.path) in ROUTES:
        handlers.append(ROUTES[(request.method, request.path)])
    for handler in handlers:
        response = handler(request)
        if response is not None:
            return response
    return Response("Not found", status=404, content_type="text/plain")


def _head_lines(answer, request):
    lines = [f"HTTP/1.1 {answer.status} Fault".encode()]
    for name, value in answer.headers:
        lines.append(f"{name}: {value}".encode("latin-1"))
    for cookie in request.set_cookies:
        lines.append(f"Set-Cookie: {cookie}".encode("latin-1"))
    lines.append(b"Connection: close")
    return lines


def _until_hung_up(write):
    """Runs `write` until the client hangs up (or the fake stops)."""
    try:
        while True:
            write()
    except (BrokenPipeError, ConnectionResetError, ConnectionAbortedError, OSError):
        pass


def _endless_body(answer, request, rule, length=None):
    extra = [f"Content-Length: {length}".encode()] if length is not None else []

    def write(out):
        out.write(b"\r\n".join(_head_lines(answer, request) + extra) + b"\r\n\r\n")
        _until_hung_up(lambda: out.write(FILLER))
    return write


def _huge_body(answer, request, rule):
    return _endless_body(answer, request, rule, length=2 << 30)


def _endless_head(answer, request, rule):
    def write(out):
        out.write(b"\r\n".join(_head_lines(answer, request)) + b"\r\n")
        count = iter(range(1 << 62))
        _until_hung_up(lambda: out.write(b"".join(f"X-Filler-{next(count)}: {'y' * 200}\r\n".encode()
                                                  for _ in range(256))))
    return write


def _trickle(rule, out, byte):
    pause = int(rule.get("trickle_ms", 1500)) / 1000

    def one():
        time.sleep(pause)
        out.write(byte)
    _until_hung_up(one)


def _trickle_body(answer, request, rule):
    def write(out):
        out.write(b"\r\n".join(_head_lines(answer, request)) + b"\r\n\r\n")
        _trickle(rule, out, b" ")
    return write


def _trickle_head(answer, request, rule):
    def write(out):
        out.write(_head_lines(answer, request)[0] + b"\r\nX-Trickle: ")
        _trickle(rule, out, b"z")
    return write


def _held_page(answer, request, rule):
    pause = int(rule.get("trickle_ms", 1500)) / 1000
    head = [line for line in _head_lines(answer, request) if not line.lower().startswith(b"content-length:")]

    def write(out):
        how = "released"
        try:
            out.write(b"\r\n".join(head) + b"\r\n\r\n" + answer.body)
            out.flush()
            while not STATE.config.get("stall_release"):
                time.sleep(pause)
                out.write(b" ")
                out.flush()
        except OSError:
            how = "hung up"
        STATE.record("fault_ended", path=request.path, method=request.method, mode="held_page", how=how)
    return write


_ENDLESS = {"endless_body": _endless_body, "huge_body": _huge_body, "endless_head": _endless_head,
            "trickle_body": _trickle_body, "trickle_head": _trickle_head, "held_page": _held_page}


# Tried before every other handler of these pages: the other page modules are loaded first, so
# that none of them can put a handler ahead of this one afterwards.
for _module in pkgutil.iter_modules(importlib.import_module(__package__).__path__):
    if _module.name not in ("core", "faults"):
        importlib.import_module(f"{__package__}.{_module.name}")
for _path in PATHS:
    for _method in ("GET", "POST"):
        INTERCEPTS.setdefault((_method, _path), []).insert(0, fault)


def _forget_counts():
    _seen.clear()


# A reset of the fake starts the counts afresh.
_original_reset = STATE.reset


def _reset():
    _original_reset()
    _forget_counts()


STATE.reset = _reset
