#!/usr/bin/env python3
"""The documents hang together: README.md stays under 150 lines and links
every document in docs/ and CHANGELOG.md; every relative link of README.md,
CHANGELOG.md and docs/*.md names a file or directory that exists and, with
a #fragment into a Markdown file, one of its headings (GitHub's anchors:
lower case, punctuation dropped, spaces as hyphens).
Usage: links_test.py --source DIR
"""
import argparse
import glob
import os
import re
import sys

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
README_LINES = 150


def anchors(path):
    out = set()
    fenced = False
    for line in open(path, encoding="utf-8"):
        if line.startswith("```"):
            fenced = not fenced
        m = None if fenced else re.match(r"^#+ (.*)", line)
        if m:
            out.add(re.sub(r"[^\w\- ]", "", m.group(1).strip().lower()).replace(" ", "-"))
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--source", required=True)
    a = p.parse_args()
    passed = failed = 0

    def check(ok, what):
        nonlocal passed, failed
        print(("ok   " if ok else "FAIL ") + what)
        passed, failed = passed + ok, failed + (not ok)

    readme = os.path.join(a.source, "README.md")
    text = open(readme, encoding="utf-8").read()
    check(text.count("\n") < README_LINES, "README.md has %d lines, fewer than %d" % (text.count("\n"), README_LINES))
    linked = {os.path.normpath(os.path.join(a.source, t.split("#")[0])) for t in LINK.findall(text)}
    documents = sorted(glob.glob(os.path.join(a.source, "docs", "*.md"))) + [os.path.join(a.source, "CHANGELOG.md")]
    for doc in documents:
        check(os.path.normpath(doc) in linked, "README.md links %s" % os.path.relpath(doc, a.source))

    for doc in [readme] + documents:
        base = os.path.dirname(doc)
        body = re.sub(r"^```.*?^```$", "", open(doc, encoding="utf-8").read(), flags=re.S | re.M)
        for target in LINK.findall(body):
            if re.match(r"^[a-z]+:", target):
                continue
            path, _, fragment = target.partition("#")
            where = os.path.normpath(os.path.join(base, path)) if path else doc
            ok = os.path.exists(where)
            if ok and fragment and where.endswith(".md"):
                ok = fragment in anchors(where)
            check(ok, "%s: %s" % (os.path.relpath(doc, a.source), target))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
