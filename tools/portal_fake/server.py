#!/usr/bin/env python3
"""A local fake of the Vorta claims portal, for tests and the demo.

Serves 127.0.0.1 only. Prints one line "listening on http://127.0.0.1:PORT" once ready.
Every module in fake/ registers its pages with @route; fake/core.py holds the shared
machinery (sessions, recorded state, scenario settings).

  server.py [--port N] [--config JSON]

Exits at once with status 3 when the port is taken (status 1 for any other failure to listen).

Test hooks (not part of the portal):
  GET  /__fake/state   everything the fake recorded, as JSON
  POST /__fake/config  merge a JSON object into the scenario settings
  POST /__fake/reset   forget recorded state and sessions, restore settings
"""
import argparse
import errno
import importlib
import json
import pkgutil
import sys
from http.server import ThreadingHTTPServer
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from fake import core  # noqa: E402
import fake  # noqa: E402

PORT_TAKEN = 3


class PortalServer(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that hangs up mid-answer (a cancelled job, a browser that was ended) is what
        # the tests do on purpose, not a fault of the fake's: no traceback for it.
        if isinstance(sys.exc_info()[1], ConnectionError):
            return
        super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--config", default="{}", help="scenario settings as a JSON object")
    args = parser.parse_args()

    for module in pkgutil.iter_modules(fake.__path__):
        if module.name != "core":
            importlib.import_module(f"fake.{module.name}")

    core.STATE.configure(json.loads(args.config), initial=True)
    try:
        server = PortalServer(("127.0.0.1", args.port), core.Handler)
    except OSError as e:
        print(f"portal fake: cannot listen on 127.0.0.1:{args.port}: {e.strerror}", file=sys.stderr, flush=True)
        sys.exit(PORT_TAKEN if e.errno == errno.EADDRINUSE else 1)
    print(f"listening on http://127.0.0.1:{server.server_address[1]}", flush=True)
    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
