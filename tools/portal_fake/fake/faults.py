"""Faults on request: portal pages that answer HTTP 500, never answer (a stalled server) or
answer late.

Scenario settings (STATE.config):
  "faults": {
      "<path>": {"mode": "500" | "stall" | "delay",
                 "methods": ["GET", "POST"]   (default both),
                 "after": n                   let the first n matching requests through (0),
                 "seconds": s                 "delay" only: how long to hold the request (5)}
      ...
  }
  "stall_release": false     set true to let stalled requests go (they are then hung up on)

A stalled request holds its connection open, sending nothing, until "stall_release" is set or
the fake stops; it is then closed without an answer. A delayed request is held for its seconds,
sending nothing, and then answered as it would have been without the fault.

Paths covered: the login, first and main pages, the bypass page and the billing page.
Records: "fault" {path, method, mode}.
"""
import importlib
import pkgutil
import time

from .core import INTERCEPTS, STATE, Response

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
        if _seen[key] <= int(rule.get("after", 0)):
            return None
    mode = str(rule.get("mode", "500"))
    STATE.record("fault", path=request.path, method=request.method, mode=mode)
    if mode == "delay":
        time.sleep(float(rule.get("seconds", 5)))
        return None
    if mode == "stall":
        response = Response(b"")
        response.raw_writer = _hang_up_when_released
        return response
    return Response("<html><body><h1>Server Error in '/' Application.</h1>Runtime Error</body></html>",
                    status=500)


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
