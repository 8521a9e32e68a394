#!/usr/bin/env python3
"""A native-messaging host written the common way: the json module, one
request, one "version" reply."""
import json
import struct
import sys


def main():
    raw = sys.stdin.buffer.read(4)
    if len(raw) < 4:
        return 1
    (length,) = struct.unpack("<I", raw)
    request = json.loads(sys.stdin.buffer.read(length))
    reply = {
        "version": "0.1.0",
        "messageId": request.get("messageId", ""),
        "query": request.get("query", ""),
        "response": None,
        "errors": None,
    }
    if reply["query"] == "version":
        reply["response"] = {"version": "v1.2.7", "protocolVersion": "0.1.0"}
    else:
        reply["errors"] = ["unknown query: '%s'" % reply["query"]]
    body = json.dumps(reply, separators=(",", ":")).encode()
    sys.stdout.buffer.write(struct.pack("<I", len(body)) + body)
    sys.stdout.buffer.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
