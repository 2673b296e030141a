"""A stand-in for the varno-office worker, run as its executable in tests.

It speaks the frame protocol from a script (JSON, named by the environment
variable FAKE_OFFICE_WORKER_SCRIPT): what to answer to HELLO and, for each
request in turn, which frames to send. Every frame it receives is appended
as a JSON line to FAKE_OFFICE_WORKER_LOG when that is set.

Script keys:
  "stderr": text written to standard error at start;
  "hello": "ready" (default), "silent", "wrong-type", "wrong-id", "exit", "slow-ready";
  "ready_delay": seconds before READY for "slow-ready";
  "ignore_term": true to outlive the terminate signal until the kill, so
    that every frame the client wrote before it stopped the worker is read
    and logged;
  "requests": a list, one entry per request, of reply steps. A step is
    {"type": N, "payload": {...}} (sent with the request's id, or with
    another id when "id" is "other"), {"raw_payload": "text", "type": N},
    {"sleep": seconds}, {"stderr": text}, {"exit": status} or {"hang": true}.
"""

import json
import os
import signal
import struct
import sys
import time
import uuid

HEADER = struct.Struct(">4sHHHH16sI")
stdin = sys.stdin.buffer
stdout = sys.stdout.buffer


def log(kind, request_id, payload):
    path = os.environ.get("FAKE_OFFICE_WORKER_LOG")
    if path:
        with open(path, "a", encoding="utf-8") as stream:
            stream.write(json.dumps({"type": kind, "id": request_id.hex(), "payload": payload, "pid": os.getpid()}) + "\n")


def read_exact(count):
    data = b""
    while len(data) < count:
        chunk = stdin.read(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_frame():
    header = read_exact(HEADER.size)
    if header is None:
        return None
    _, _, _, kind, _, request_id, length = HEADER.unpack(header)
    body = read_exact(length) if length else b""
    payload = json.loads(body) if body else None
    log(kind, request_id, payload)
    return kind, request_id, payload


def send(kind, request_id, payload=None, raw=None):
    body = raw.encode() if raw is not None else json.dumps(payload if payload is not None else {"required": {}}).encode()
    stdout.write(HEADER.pack(b"VRN1", 1, 0, kind, 1, request_id, len(body)) + body)
    stdout.flush()


def main():
    with open(os.environ["FAKE_OFFICE_WORKER_SCRIPT"], encoding="utf-8") as stream:
        script = json.load(stream)
    if script.get("ignore_term"):
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    if script.get("stderr"):
        sys.stderr.write(script["stderr"])
        sys.stderr.flush()
    hello = read_frame()
    if hello is None:
        return 1
    mode = script.get("hello", "ready")
    _, hello_id, _ = hello
    if mode == "silent":
        time.sleep(3600)
    if mode == "exit":
        return 1
    if mode == "slow-ready":
        time.sleep(script.get("ready_delay", 0))
    send(5 if mode == "wrong-type" else 2, uuid.uuid4().bytes if mode == "wrong-id" else hello_id,
         {"required": {"worker": "fake"}})
    for steps in script.get("requests", []):
        request = read_frame()
        if request is None:
            return 0
        kind, request_id, _ = request
        if kind == 4:
            while True:
                frame = read_frame()
                if frame is None or frame[0] == 6:
                    break
        for step in steps:
            if "sleep" in step:
                time.sleep(step["sleep"])
            elif "stderr" in step:
                sys.stderr.write(step["stderr"])
                sys.stderr.flush()
            elif "exit" in step:
                return step["exit"]
            elif "hang" in step:
                time.sleep(3600)
            else:
                rid = uuid.uuid4().bytes if step.get("id") == "other" else request_id
                send(step["type"], rid, step.get("payload"), step.get("raw_payload"))
    while read_frame() is not None:
        pass
    return 0


sys.exit(main())
