#!/usr/bin/env python3
"""Every document `tolvane-admin diagnose --json` printed in the process
tests, against docs/diagnose.schema.json and the ids of the admin guide.

The process tests' harness keeps each distinct document in the directory
TOLVANE_REPORTS names (ctest: the build tree's reports/, emptied before the
process tests run), on Linux and under Wine alike. Each must validate
against the schema (draft 2020-12, Debian's python3-jsonschema) and hold to
what the schema cannot say: ids unique, "follows" naming a failure of the
same document, "failed" counting the failures that follow from none. Every
id must match one the guide lists (its "```text diagnose-ids" block, where
<...> stands for a name of the run, and a check standing again for its
subject ends in .2, .3, ...). Among them must be a failure, so that an
empty record cannot pass; and each wrong document of the table, made from
a real one by a single change, must not validate.
Usage: diagnose_reports_test.py --schema FILE --guide FILE --reports DIR
"""
import argparse
import copy
import json
import os
import re
import sys

from jsonschema import Draft202012Validator


def documented_ids(guide, browsers):
    """The guide's ids, each as a pattern; <browser> one of `browsers`."""
    with open(guide, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"^```text diagnose-ids\n(.*?)^```", text, re.S | re.M)
    if not m:
        return []
    patterns = []
    for line in m.group(1).splitlines():
        line = line.strip()
        if not line:
            continue
        parts = re.split(r"(<[^>]+>)", line)
        browser = "(" + "|".join(re.escape(b) for b in sorted(browsers)) + ")"
        body = "".join(browser if p == "<browser>" else ".+" if p.startswith("<") else re.escape(p) for p in parts)
        patterns.append((line, re.compile("^" + body + r"(\.[0-9]+)?$")))
    # An id is the guide's most exact one that it matches.
    return sorted(patterns, key=lambda p: p[0].count("<"))


def semantic_problems(doc):
    """What the schema cannot say of one document."""
    problems = []
    ids = [c["id"] for c in doc["checks"]]
    by_id = {c["id"]: c for c in doc["checks"]}
    dupes = sorted({i for i in ids if i and ids.count(i) > 1})
    if dupes:
        problems.append("ids not unique: %s" % ", ".join(dupes))
    for c in doc["checks"]:
        f = c["follows"]
        if f is not None and (f not in by_id or by_id[f]["result"] != "fail"):
            problems.append("%s follows %r, which is no failure of the document" % (c["id"], f))
        if f is not None and c["cause"] != by_id.get(f, {}).get("cause"):
            problems.append("%s has cause %r, its cause %r" % (c["id"], c["cause"], by_id.get(f, {}).get("cause")))
    failed = sum(1 for c in doc["checks"] if c["result"] == "fail" and c["follows"] is None)
    if failed != doc["failed"]:
        problems.append("failed is %d, the failures that follow from none %d" % (doc["failed"], failed))
    return problems


def check(doc, validator):
    """Every problem of `doc`: the schema's, then what it cannot say."""
    errors = ["%s: %s" % ("/".join(str(p) for p in e.path), e.message) for e in validator.iter_errors(doc)]
    return errors or semantic_problems(doc)


def wrong_documents(doc):
    """(what is wrong, the document) for a real document with a failure."""
    fail = next(i for i, c in enumerate(doc["checks"]) if c["result"] == "fail")
    ok = next((i for i, c in enumerate(doc["checks"]) if c["result"] == "ok"), None)

    def changed(edit):
        d = copy.deepcopy(doc)
        edit(d)
        return d

    def at(i, **kv):
        return lambda d: d["checks"][i].update(kv)

    cases = [
        ("the old empty cause", changed(at(fail, cause=""))),
        ("a check's name as the cause", changed(at(fail, cause="configuration"))),
        ("an account as a number", changed(at(fail, account=1000))),
        ("no follows", changed(lambda d: d["checks"][fail].pop("follows"))),
        ("no path", changed(lambda d: d["checks"][fail].pop("path"))),
        ("a result of another word", changed(at(fail, result="failed"))),
        ("a key beside the check's", changed(at(fail, severity="high"))),
        ("a key beside the document's", changed(lambda d: d.update(summary="1 failed"))),
        ("no warnings count", changed(lambda d: d.pop("warnings"))),
        ("a space in an id", changed(at(fail, id="log file.writable"))),
        ("a failure counted twice", changed(lambda d: d.update(failed=d["failed"] + 1))),
        ("following an id not there", changed(at(fail, follows="nowhere.at-all"))),
    ]
    if ok is not None:
        cases.append(("an ok check with a browser-visible cause", changed(at(ok, cause="forbidden"))))
        cases.append(("an ok check with a fix", changed(at(ok, fix="chmod a+r /etc/x"))))
        cases.append(("an id twice", changed(at(ok, id=doc["checks"][fail]["id"]))))
    return cases


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--schema", required=True)
    p.add_argument("--guide", required=True)
    p.add_argument("--reports", required=True)
    a = p.parse_args()
    with open(a.schema, encoding="utf-8") as f:
        schema = json.load(f)
    Draft202012Validator.check_schema(schema)
    validator = Draft202012Validator(schema)
    passed = failed = 0

    def verdict(ok, what, detail=""):
        nonlocal passed, failed
        print(("ok   " if ok else "FAIL ") + what)
        if not ok and detail:
            print("       " + detail.replace("\n", "\n       "))
        passed, failed = passed + ok, failed + (not ok)

    names = sorted(os.listdir(a.reports)) if os.path.isdir(a.reports) else []
    docs = []
    for name in names:
        with open(os.path.join(a.reports, name), encoding="utf-8") as f:
            text = f.read()
        try:
            doc = json.loads(text)
        except ValueError as e:
            verdict(False, "%s: JSON" % name, str(e) + "\n" + text[:400])
            continue
        problems = check(doc, validator)
        verdict(not problems, "%s: %d checks, as the schema says" % (name, len(doc.get("checks", []))),
                "\n".join(problems[:10]))
        docs.append((name, doc))
    verdict(any(c["result"] == "fail" for _, d in docs for c in d.get("checks", [])),
            "the %d documents recorded hold a failure" % len(docs))
    # The browsers are those the documents name as their checks' browser.
    browsers = {c["browser"] for _, d in docs for c in d.get("checks", []) if c.get("browser")}
    patterns = documented_ids(a.guide, browsers)
    verdict(bool(patterns) and bool(browsers), "the guide lists the ids in a ```text diagnose-ids block")
    seen = set()
    for name, doc in docs:
        for c in doc.get("checks", []):
            if not c.get("id"):
                continue
            match = next((line for line, rx in patterns if rx.match(c["id"])), None)
            if match is None:
                verdict(False, "%s: id %s is one the guide lists" % (name, c["id"]))
            seen.add(match)
    unseen = [line for line, _ in patterns if line not in seen]
    print("-    %d of the guide's %d ids seen; not in these runs: %s" %
          (len(patterns) - len(unseen), len(patterns), ", ".join(unseen)))
    with_failure = next((d for _, d in docs if any(c["result"] == "fail" for c in d.get("checks", []))), None)
    if with_failure is not None:
        for what, doc in wrong_documents(with_failure):
            verdict(bool(check(doc, validator)), "refused: " + what)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
