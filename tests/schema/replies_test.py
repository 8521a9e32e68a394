#!/usr/bin/env python3
"""Every reply the process tests got, checked against extension/schema.

The process tests' harness keeps each distinct reply it unframes as a file
in the directory TOLVANE_REPLIES names (ctest: the build tree's replies/,
emptied before the process tests run). Each must validate against
reply.schema.json (draft 2020-12, Debian's python3-jsonschema), and among
them must be an answer to each of the four queries and one to a query the
helper does not know, so that an empty or partial record cannot pass.
Usage: replies_test.py --schema-dir extension/schema --replies DIR
"""
import argparse
import json
import os
import sys

try:
    from jsonschema import Draft202012Validator
except ImportError:
    # ctest counts status 77 as skipped (SKIP_RETURN_CODE).
    print("skipped: %s has no jsonschema module (scripts/setup.sh installs python3-jsonschema)" % sys.executable)
    sys.exit(77)

KINDS = ["version", "ipInfo", "assetInfo", "registrationInfo"]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--schema-dir", required=True)
    p.add_argument("--replies", required=True)
    a = p.parse_args()
    with open(os.path.join(a.schema_dir, "reply.schema.json"), encoding="utf-8") as f:
        schema = json.load(f)
    Draft202012Validator.check_schema(schema)
    validator = Draft202012Validator(schema)
    names = sorted(os.listdir(a.replies)) if os.path.isdir(a.replies) else []
    passed = failed = 0
    seen = set()
    for name in names:
        with open(os.path.join(a.replies, name), encoding="utf-8") as f:
            text = f.read()
        try:
            reply = json.loads(text)
        except ValueError as e:
            print("FAIL %s: not JSON: %s" % (name, e))
            failed += 1
            continue
        problems = sorted(validator.iter_errors(reply), key=lambda e: list(e.path))
        if problems:
            failed += 1
            print("FAIL %s: %s" % (name, text[:300]))
            for e in problems:
                print("       at /%s: %s" % ("/".join(str(p) for p in e.path), e.message[:200]))
            continue
        passed += 1
        seen.add(reply["query"] if reply["query"] in KINDS else "unknown")
    print("%d replies checked" % len(names))
    for kind in KINDS + ["unknown"]:
        if kind in seen:
            passed += 1
        else:
            failed += 1
            print("FAIL no valid reply of kind %s among the recorded ones in %s" % (kind, a.replies))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
