#!/usr/bin/env python3
"""extension/schema tells right from wrong.

Replies: one real reply of each kind must validate, and each wrong reply of
the table (made from one of them by a single change) must not. Requests:
each body of the table must validate exactly when the real helper answers
it; the helper is asked too, so that the schema and the program cannot
drift apart.
Usage: schema_test.py --schema-dir extension/schema --helper PATH
"""
import argparse
import copy
import json
import os
import struct
import subprocess
import sys
import tempfile

try:
    from jsonschema import Draft202012Validator
except ImportError:
    # ctest counts status 77 as skipped (SKIP_RETURN_CODE).
    print("skipped: %s has no jsonschema module (scripts/setup.sh installs python3-jsonschema)" % sys.executable)
    sys.exit(77)

# Real replies (the Linux helper; the Windows one differs only in values).
GOOD = {
    "version": {"version": "0.1.0", "messageId": "m-1", "query": "version",
                "response": {"version": "v1.2.7", "protocolVersion": "0.1.0"}, "errors": None},
    "ipInfo": {"version": "0.1.0", "messageId": "m-1", "query": "ipInfo",
               "response": {"machineIps": ["127.0.0.1/8", "::1/128", "192.0.2.2/24", "fe80::fc:ff:fe00:1/64"],
                            "internetIp": ""},
               "errors": ['Get "https://api.ipify.org/v1/ip.json": Could not resolve host: api.ipify.org']},
    "assetInfo": {"version": "0.1.0", "messageId": "m-1", "query": "assetInfo",
                  "response": {"hostId": "vm", "userId": "VM\\root", "assetId": "620f3e2d-170d-49a5-8f30-f930bd6b48c6",
                               "machineId": "d60044b1-0636-4220-8efe-ac6010a6d4ee"}, "errors": None},
    "registrationInfo": {"version": "0.1.0", "messageId": "m-1", "query": "registrationInfo",
                         "response": {"siteId": "hq-berlin", "companyId": "acme", "hostId": "vm", "userId": "root",
                                      "assetId": "3d1219c7c4c5404aaa1f6d2a48adfda4",
                                      "machineId": "23ae8f6a-3cfd-4d9c-ba5c-bc9cd2738826"}, "errors": None},
    "unknown": {"version": "0.1.0", "messageId": "7", "query": "Version", "response": None,
                "errors": ["unknown query: 'Version'"]},
}


def changed(kind, edit):
    reply = copy.deepcopy(GOOD[kind])
    edit(reply)
    return reply


# (what is wrong, the reply)
WRONG = [
    ("errors as an empty list", changed("version", lambda r: r.update(errors=[]))),
    ("errors holding a number", changed("ipInfo", lambda r: r.update(errors=[404]))),
    ("errors as one text", changed("ipInfo", lambda r: r.update(errors="failed"))),
    ("no errors key", changed("version", lambda r: r.pop("errors"))),
    ("no messageId key", changed("assetInfo", lambda r: r.pop("messageId"))),
    ("a number for messageId", changed("version", lambda r: r.update(messageId=42))),
    ("a key beside the envelope's", changed("version", lambda r: r.update(answer=None))),
    ("another protocol version", changed("version", lambda r: r.update(version="1.0.0"))),
    ("a missing answer key", changed("assetInfo", lambda r: r["response"].pop("assetId"))),
    ("a number for a text", changed("registrationInfo", lambda r: r["response"].update(siteId=7))),
    ("null for a text", changed("assetInfo", lambda r: r["response"].update(userId=None))),
    ("a key out of the answer", changed("assetInfo", lambda r: r["response"].update(siteId="hq"))),
    ("another query's answer", changed("version", lambda r: r.update(response=GOOD["assetInfo"]["response"]))),
    ("machineIps as an empty list", changed("ipInfo", lambda r: r["response"].update(machineIps=[]))),
    ("an address without its prefix's slash", changed("ipInfo", lambda r: r["response"].update(machineIps=["127.0.0.1 8"]))),
    ("a null answer to a known query", changed("registrationInfo", lambda r: r.update(response=None))),
    ("an answer to an unknown query", changed("unknown", lambda r: r.update(response={}))),
    ("an unknown query without its error", changed("unknown", lambda r: r.update(errors=None))),
    ("a list for the reply", [GOOD["version"]]),
]

# (request body, whether the helper answers it)
REQUESTS = [
    ('{"query":"version","messageId":"42"}', True),
    ('{"QUERY":"version","MessageId":"a"}', True),
    ('{"query":null,"messageId":null}', True),
    ('{"query":"version","extra":[1,{"messageId":2}]}', True),
    ("{}", True),
    ("null", True),
    ('{"query":"version","messageId":42}', False),
    ('{"query":1}', False),
    ('{"Query":["version"]}', False),
    ('{"messageid":true}', False),
    ('["version"]', False),
    ('"version"', False),
]


def helper_answers(helper, body, home):
    data = body.encode()
    r = subprocess.run([helper], input=struct.pack("<I", len(data)) + data, capture_output=True, timeout=60,
                       env=dict(os.environ, HOME=home))
    return r.returncode == 0 and len(r.stdout) > 4


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--schema-dir", required=True)
    p.add_argument("--helper", required=True)
    a = p.parse_args()
    validators = {}
    for name in ("request", "reply"):
        with open(os.path.join(a.schema_dir, name + ".schema.json"), encoding="utf-8") as f:
            schema = json.load(f)
        Draft202012Validator.check_schema(schema)
        validators[name] = Draft202012Validator(schema)
    passed = failed = 0

    def check(ok, what):
        nonlocal passed, failed
        print(("ok   " if ok else "FAIL ") + what)
        passed, failed = passed + ok, failed + (not ok)

    reply = validators["reply"]
    for kind, good in GOOD.items():
        problems = [e.message for e in reply.iter_errors(good)]
        check(not problems, "a real %s reply validates%s" % (kind, ": " + "; ".join(problems) if problems else ""))
    for what, wrong in WRONG:
        check(not reply.is_valid(wrong), "refused: " + what)

    with tempfile.TemporaryDirectory() as home:
        for body, answered in REQUESTS:
            valid = validators["request"].is_valid(json.loads(body))
            real = helper_answers(a.helper, body, home)
            check(valid == answered and real == answered,
                  "%s %s (schema: %s, helper: %s)" % (body, "is answered" if answered else "ends the helper",
                                                      "valid" if valid else "invalid",
                                                      "answers" if real else "no reply"))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
