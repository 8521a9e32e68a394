"""What the packaging scenarios share: a check prints its result at once
and remembers a failure for the exit status."""

failures = []


def check(ok, what):
    print(("ok:   " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok
