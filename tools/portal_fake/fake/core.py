"""Routing, sessions and recorded state shared by the fake's page modules."""
import copy
import json
import secrets
import threading
import urllib.parse
from http.cookies import SimpleCookie
from http.server import BaseHTTPRequestHandler

ROUTES = {}  # (method, path) -> handler(request) -> Response
INTERCEPTS = {}  # (method, path) -> [handler(request) -> Response or None], tried before the route
HOOKS = {}  # name -> function: lets one page module ask another for a piece of a page

# Scenario settings every module may read; tests change them through /__fake/config.
DEFAULT_CONFIG = {
    "username": "staff01",
    "password": "pass'w\\ord ไทย",
    # The billing page's contract options after "All" and "DD-1": [value, name] pairs.
    "contracts": [
        ["C001", "บริษัท กรุงเทพประกันภัย จำกัด (มหาชน)"],
        ["C002", "บริษัท วิริยะประกันภัย จำกัด (มหาชน)"],
        ["C'03", "บริษัท ทิพยประกันภัย จำกัด (มหาชน)"],
        ["c001", "บริษัท เมืองไทยประกันภัย จำกัด (มหาชน)"],
    ],
}


def route(method, path):
    def register(handler):
        ROUTES[(method, path)] = handler
        return handler
    return register


def intercept(method, path):
    """Registers a handler tried before the route of (method, path); it returns None to pass,
    so that several modules can answer posts to the same ASP.NET page."""
    def register(handler):
        INTERCEPTS.setdefault((method, path), []).append(handler)
        return handler
    return register


def hook(name):
    def register(function):
        HOOKS[name] = function
        return function
    return register


def call_hook(name, *args, default=None, **kwargs):
    function = HOOKS.get(name)
    return function(*args, **kwargs) if function else default


class Response:
    def __init__(self, body=b"", status=200, content_type="text/html; charset=utf-8", headers=None):
        self.body = body.encode("utf-8") if isinstance(body, str) else body
        self.status = status
        self.headers = [("Content-Type", content_type)] if content_type else []
        self.headers += list(headers or [])


class Request:
    def __init__(self, handler, method):
        parsed = urllib.parse.urlsplit(handler.path)
        self.method = method
        self.path = parsed.path
        self.query = urllib.parse.parse_qs(parsed.query, keep_blank_values=True)
        self.raw_query = parsed.query
        self.headers = handler.headers
        length = int(handler.headers.get("Content-Length") or 0)
        self.body = handler.rfile.read(length) if length else b""
        self.cookies = {}
        raw_cookie = handler.headers.get("Cookie")
        if raw_cookie:
            jar = SimpleCookie()
            try:
                jar.load(raw_cookie)
            except Exception:
                pass
            self.cookies = {k: m.value for k, m in jar.items()}
        self.set_cookies = []
        self.session_id, self.session = STATE.session_for(self)

    def form(self):
        """Fields of an application/x-www-form-urlencoded body, in order."""
        return urllib.parse.parse_qsl(self.body.decode("utf-8", "replace"), keep_blank_values=True)


class State:
    def __init__(self):
        self.lock = threading.RLock()
        self.initial_config = copy.deepcopy(DEFAULT_CONFIG)
        self.config = copy.deepcopy(DEFAULT_CONFIG)
        self.sessions = {}
        self.records = {}  # kind -> list of dicts, in arrival order

    def configure(self, values, initial=False):
        with self.lock:
            if initial:
                self.initial_config.update(values)
            self.config.update(values)

    def reset(self):
        with self.lock:
            self.config = copy.deepcopy(self.initial_config)
            self.sessions.clear()
            self.records.clear()

    def record(self, kind, **data):
        with self.lock:
            self.records.setdefault(kind, []).append(data)

    def snapshot(self):
        with self.lock:
            return {"records": copy.deepcopy(self.records), "config": copy.deepcopy(self.config),
                    "sessions": copy.deepcopy(self.sessions)}

    def session_for(self, request):
        """The ASP.NET session of the request; a new one (with its cookie) when it has none."""
        with self.lock:
            sid = request.cookies.get("ASP.NET_SessionId")
            if sid and sid in self.sessions:
                return sid, self.sessions[sid]
            sid = secrets.token_hex(12)
            self.sessions[sid] = {}
            request.set_cookies.append(f"ASP.NET_SessionId={sid}; path=/; HttpOnly")
            return sid, self.sessions[sid]


STATE = State()


@route("GET", "/__fake/state")
def fake_state(request):
    return Response(json.dumps(STATE.snapshot(), ensure_ascii=False), content_type="application/json")


@route("POST", "/__fake/config")
def fake_config(request):
    STATE.configure(json.loads(request.body or b"{}"))
    return Response("{}", content_type="application/json")


@route("POST", "/__fake/reset")
def fake_reset(request):
    STATE.reset()
    return Response("{}", content_type="application/json")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _serve(self, method):
        request = Request(self, method)
        lookup = "GET" if method == "HEAD" else method
        handlers = list(INTERCEPTS.get((lookup, request.path), []))
        if (lookup, request.path) in ROUTES:
            handlers.append(ROUTES[(lookup, request.path)])
        response = None
        try:
            for handler in handlers:
                response = handler(request)
                if response is not None:
                    break
        except Exception as error:  # a fault of the fake shows as a 500, as a real portal would
            response = Response(f"Server error: {error}", status=500, content_type="text/plain")
        if response is None:
            response = Response("Not found", status=404, content_type="text/plain")
        raw_writer = getattr(response, "raw_writer", None)
        if raw_writer is not None:  # the module writes (or withholds) the answer itself, then hangs up
            self.close_connection = True
            raw_writer(self.wfile)
            return
        self.send_response(response.status)
        for name, value in response.headers:
            self.send_header(name, value)
        for cookie in request.set_cookies:
            self.send_header("Set-Cookie", cookie)
        self.send_header("Content-Length", str(len(response.body)))
        self.end_headers()
        if method != "HEAD":
            self.wfile.write(response.body)

    def do_GET(self):
        self._serve("GET")

    def do_POST(self):
        self._serve("POST")

    def do_HEAD(self):
        self._serve("HEAD")
