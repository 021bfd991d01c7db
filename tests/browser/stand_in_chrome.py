#!/usr/bin/env python3
"""A stand-in for Chrome that speaks the pipe protocol and fails one launch step on purpose,
so the tests can check that a failed launch leaves no process behind.

  --stand-in-mode=exit | silent | fail-create | fail-inject | flood | serve
  (flood: the launch goes through; the first "Runtime.evaluate" is answered by a message
  without end, written until the other side stops taking it; serve: every command succeeds)
  --stand-in-record=PATH   writes "PID PROFILE" there first
  --stand-in-socket=FOLDER makes its singleton socket in FOLDER (relative to TMPDIR; a trailing
  "XXXXXX" becomes six random letters, as mkdtemp makes them) and links it from the profile, as
  Chrome does; a FOLDER that exists already is only linked to
It also starts a helper process in its group, as Chrome starts its renderers.
"""
import json
import os
import random
import socket
import string
import subprocess
import sys


def option(name, default=""):
    prefix = f"--{name}="
    return next((a[len(prefix):] for a in sys.argv if a.startswith(prefix)), default)


def make_socket(template, profile):
    folder = os.path.join(os.environ.get("TMPDIR", "/tmp"), template)
    made = False
    while not made and folder.endswith("XXXXXX"):
        candidate = folder[:-6] + "".join(random.choices(string.ascii_letters + string.digits, k=6))
        try:
            os.mkdir(candidate, 0o700)
            folder, made = candidate, True
        except FileExistsError:
            continue
    if not os.path.lexists(folder):
        os.mkdir(folder, 0o700)
        made = True
    if made:
        socket.socket(socket.AF_UNIX).bind(os.path.join(folder, "SingletonSocket"))
    os.symlink(os.path.join(folder, "SingletonSocket"), os.path.join(profile, "SingletonSocket"))


def main():
    mode = option("stand-in-mode", "fail-create")
    record = option("stand-in-record")
    profile = option("user-data-dir")
    if record:
        with open(record, "w") as out:
            out.write(f"{os.getpid()} {profile}\n")
    if option("stand-in-socket"):
        make_socket(option("stand-in-socket"), profile)
    subprocess.Popen(["sleep", "300"])
    if mode == "exit":
        return
    buffer = b""
    while True:
        chunk = os.read(3, 65536)
        if not chunk:
            return
        buffer += chunk
        while b"\0" in buffer:
            raw, buffer = buffer.split(b"\0", 1)
            message = json.loads(raw)
            method = message.get("method")
            if mode == "silent":
                continue
            if (mode, method) == ("flood", "Runtime.evaluate"):
                os.write(4, b'{"id": %d, "result": {"result": {"type": "string", "value": "' % message["id"])
                filler = b"x" * 65536
                try:
                    while True:
                        os.write(4, filler)
                except OSError:
                    return
            reply = {"id": message["id"]}
            if (mode, method) in (("fail-create", "Target.createTarget"),
                                  ("fail-inject", "Page.addScriptToEvaluateOnNewDocument")):
                reply["error"] = {"code": -32000, "message": f"{method} refused"}
            else:
                reply["result"] = {"Target.createTarget": {"targetId": "T1"},
                                   "Target.attachToTarget": {"sessionId": "S1"}}.get(method, {})
            if "sessionId" in message:
                reply["sessionId"] = message["sessionId"]
            os.write(4, json.dumps(reply).encode() + b"\0")


if __name__ == "__main__":
    main()
