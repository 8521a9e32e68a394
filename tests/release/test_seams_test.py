#!/usr/bin/env python3
"""No shipped program holds what only the tests use.

Reads the bytes of the shipped programs (tolvane-helper, tolvane-admin,
tolvane-helper-fetch; the .exe files of the Windows tree) and fails naming
each one that holds a word below: an option of the companion's tests'
build, the place in /proc where the tests' spawner sees a program wait for
its input, a name of the tests' spawner or of the HTTP client's test entry
(names reach a program through its symbols and debug information). Each
word must also be found in one of the tests' programs given, so that the
search is shown to find what it looks for.

Usage: test_seams_test.py [--companion] --shipped PROGRAM... --tests PROGRAM...
--companion: the tree builds the companion, whose tests' build holds its
options (the Windows tree has none).
"""

import argparse
import sys

# The settings only the tests' build of tolvane-helper-fetch takes (tests/fetch).
COMPANION = [b"--ca-file=", b"--deadline-ms=", b"--header-timeout-ms=", b"--handshake-timeout-ms="]
# The stand-in root of the Linux machine-wide places
# (internal/browsers/browsers_testing.h): only the Linux tree's tests use it.
LINUX = [b"SetRootForTesting"]
OTHERS = [
    # The tests' spawner (tests/support/spawn.h): the threads of a program
    # it looks at, and its options and watcher by name.
    b"/task\0",
    b"signal_when_waiting",
    b"close_input_when_waiting",
    b"close_output_early",
    b"close_error_early",
    b"timeout_signal",
    b"BlockedReading",
    # The HTTP client's test entry (shared/httpclient/httpclient_testing.h).
    b"NewForTest",
    b"TestSettings",
    b"fetch_program",
]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--companion", action="store_true")
    ap.add_argument("--shipped", nargs="+", required=True)
    ap.add_argument("--tests", nargs="+", required=True)
    args = ap.parse_args()
    shipped = [(p, read(p)) for p in args.shipped]
    tests = [(p, read(p)) for p in args.tests]
    failed = 0
    for word in COMPANION + LINUX + OTHERS:
        shown = word.rstrip(b"\0").decode()
        holders = [p for p, data in shipped if word in data]
        for p in holders:
            print("FAIL %s holds %r" % (p, shown))
        failed += len(holders)
        found_in = next((p for p, data in tests if word in data), None)
        if found_in is None and (args.companion or word not in COMPANION + LINUX):
            print("FAIL %r is in none of the tests' programs either, so the search proves nothing" % shown)
            failed += 1
        elif not holders:
            print("ok   %r in no shipped program%s" % (shown, "" if found_in is None else " (found in %s)" % found_in))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
