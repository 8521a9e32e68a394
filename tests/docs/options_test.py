#!/usr/bin/env python3
"""Holds the man pages to the options the programs themselves name.

tolvane-admin: the commands are those its --help lists; each command's
options are those the usage part of `tolvane-admin COMMAND --help` names
(the lines before the first one indented by exactly six spaces). The man
page must show the same options in that command's SYNOPSIS form and
describe each in a .TP entry of the command's .SS subsection. Every option
the parsers compare words against (a "--name" literal in cmd/admin/*.cpp)
must be named somewhere in the help, so that an option cannot be added to
a parser alone.

tolvane-helper: the flags and arguments its --help lists (the parser's
table) against the man page's OPTIONS and ARGUMENTS entries and its
SYNOPSIS.

docs/admin-guide.md's option reference: its ```text blocks named
"tolvane-admin --help" and "tolvane-helper --help" are the programs' help
as they print it; --write-guide writes them anew from the programs.

Nothing here names an option: a new one only needs its help text and its
man page entry.
"""
import argparse
import glob
import os
import re
import subprocess
import sys

OPTION = re.compile(r"--[a-z][a-z0-9-]*")
# --help and -h go with every command and are described once.
EVERYWHERE = {"--help"}


class Checks:
    def __init__(self):
        self.passed = self.failed = 0

    def same(self, what, got, want, got_name, want_name):
        if got == want:
            self.passed += 1
            print("ok   " + what)
            return
        self.failed += 1
        print("FAIL " + what)
        if want - got:
            print("       only in %s: %s" % (want_name, " ".join(sorted(want - got))))
        if got - want:
            print("       only in %s: %s" % (got_name, " ".join(sorted(got - want))))


def run(argv):
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                       timeout=60)
    if r.returncode != 0:
        sys.exit("%s ended with status %d: %s" % (" ".join(argv), r.returncode, r.stderr.decode()))
    return r.stdout.decode() + r.stderr.decode()


def plain(roff):
    """Roff text as it reads: escapes of minus signs and font changes undone."""
    return re.sub(r"\\f[BIRP]", "", roff).replace("\\-", "-")


def options(text):
    return set(OPTION.findall(text)) - EVERYWHERE


def sections(man):
    """{".SH name": [lines]} and {".SS name": [lines]} of a man page."""
    sh, ss = {}, {}
    cur_sh = cur_ss = None
    for line in man.splitlines():
        if line.startswith(".SH "):
            cur_sh, cur_ss = line[4:].strip().strip('"'), None
            sh[cur_sh] = []
            continue
        if line.startswith(".SS "):
            cur_ss = line[4:].strip().strip('"')
            ss[cur_ss] = []
            continue
        if cur_sh is not None:
            sh[cur_sh].append(line)
        if cur_ss is not None:
            ss[cur_ss].append(line)
    return sh, ss


def entries(lines):
    """The first lines of the .TP entries among `lines`."""
    return [plain(lines[i + 1]) for i, line in enumerate(lines[:-1]) if line.strip() == ".TP"]


def synopsis_forms(lines, program):
    """{command: options} of the SYNOPSIS forms; "" for the program's own."""
    forms = {}
    current = None
    for line in lines:
        text = plain(line)
        words = text.split()
        if line.startswith(".B ") and len(words) >= 2 and words[1] == program:
            rest = words[2:]
            current = rest[0] if rest and not rest[0].startswith("-") else ""
            forms.setdefault(current, set())
        if current is not None:
            forms[current] |= options(text)
    return forms


def roff_words(line):
    """A line of roff as it reads: a request's arguments with their
    delimiting quotes taken off ("" inside a quoted one is a quote), a text
    line as it stands; \\(dq is a quote either way."""
    line = plain(line)
    if not line.startswith("."):
        return line.replace("\\(dq", '"')
    words, i, rest = [], 0, line.split(None, 1)[1] if " " in line else ""
    while i < len(rest):
        if rest[i] == " ":
            i += 1
            continue
        if rest[i] == '"':
            j, word = i + 1, ""
            while j < len(rest) and not (rest[j] == '"' and rest[j + 1:j + 2] != '"'):
                word += rest[j]
                j += 2 if rest[j] == '"' else 1
            words.append(word)
            i = j + 1
        else:
            j = rest.find(" ", i)
            j = len(rest) if j < 0 else j
            words.append(rest[i:j])
            i = j
    return " ".join(words).replace("\\(dq", '"')


def check_balanced(c, man_path):
    """Each paragraph of the man page closes the quotes and brackets it
    opens, and so does each SYNOPSIS form."""
    name = os.path.basename(man_path)
    unbalanced = set()
    paragraph = []
    breaks = (".SH", ".SS", ".TP", ".PP", ".P", ".LP", ".IP", ".br", ".RS", ".RE")
    for line in open(man_path, encoding="utf-8").read().splitlines() + [".PP"]:
        if line.split(" ")[0] in breaks:
            text = " ".join(paragraph)
            if text.count('"') % 2 or text.count("[") != text.count("]") or text.count("(") != text.count(")"):
                unbalanced.add(text.strip()[:120])
            paragraph = []
            if line.startswith((".SH", ".SS", ".IP")):
                paragraph.append(roff_words(line))
            continue
        if not line.startswith(".\\\""):
            paragraph.append(roff_words(line))
    c.same("%s: every quote and bracket opened is closed" % name, unbalanced, set(), "the man page", "balance")


def check_admin(c, admin, man_path, source):
    top = run([admin, "--help"])
    usage, _, listing = top.partition("\ncommands:\n")
    commands = re.findall(r"^  ([a-z]+) ", listing, re.M)
    if not commands:
        sys.exit("no commands in tolvane-admin --help:\n" + top)
    help_options = {"": options(usage)}
    everything = top
    for command in commands:
        text = run([admin, command, "--help"])
        everything += text
        lines = text.splitlines()
        end = next((i for i, line in enumerate(lines) if re.match(r"^ {6}\S", line)), len(lines))
        help_options[command] = options("\n".join(lines[:end]))

    man = open(man_path, encoding="utf-8").read()
    sh, ss = sections(man)
    forms = synopsis_forms(sh.get("SYNOPSIS", []), "tolvane-admin")
    c.same("tolvane-admin: the man page's SYNOPSIS has a form for each command", set(forms) - {""},
           set(commands), "the man page", "tolvane-admin --help")
    for command, opts in help_options.items():
        name = command or "tolvane-admin"
        c.same("%s: the SYNOPSIS names the options of --help" % name, forms.get(command, set()), opts,
               "the man page", "--help")
        if not command:
            continue
        sub = next((lines for title, lines in ss.items() if title.split()[0] == command), None)
        described = set()
        for first in entries(sub or []):
            found = OPTION.findall(first)
            if found:
                described.add(found[0])
        c.same("%s: the man page's .SS %s describes each option in a .TP entry" % (name, command), described,
               opts, "the man page", "--help")

    # The parsers: every option word they compare against is in the help.
    literals = {}
    for path in sorted(glob.glob(os.path.join(source, "cmd", "admin", "*.cpp"))):
        if path.endswith("_test.cpp"):
            continue
        for option in re.findall(r'"(--[a-z][a-z0-9-]*)"', open(path, encoding="utf-8").read()):
            literals.setdefault(option, os.path.basename(path))
    named = set(OPTION.findall(everything))
    parsed = set(literals) - EVERYWHERE
    c.same("tolvane-admin: every option its parsers know is named in its help", parsed & named, parsed,
           "the help", "the parsers (%s)" % ", ".join(sorted({literals[o] for o in parsed - named})) or "cmd/admin")


def check_helper(c, helper, man_path):
    text = run([helper, "--help"])
    flags_part = text.partition("\nFlags:\n")[2].partition("\n\n")[0]
    args_part = text.partition("\nArgs:\n")[2]
    flags = set()
    for form in re.findall(r"^  (--\S+)", flags_part, re.M):
        flags.add(re.sub(r"=.*", "", form.replace("[no-]", "")))
    arguments = {a.upper() for a in re.findall(r"^  \[?<([a-z_]+)>", args_part, re.M)}
    if not flags or not arguments:
        sys.exit("no flags or arguments in tolvane-helper --help:\n" + text)

    man = open(man_path, encoding="utf-8").read()
    sh, _ = sections(man)
    described = set()
    for first in entries(sh.get("OPTIONS", [])):
        found = OPTION.findall(first)
        if found:
            described.add(found[0])
    c.same("tolvane-helper: the man page's OPTIONS describe the flags of --help", described | (flags & EVERYWHERE),
           flags, "the man page", "--help")
    synopsis = plain("\n".join(sh.get("SYNOPSIS", [])))
    c.same("tolvane-helper: the SYNOPSIS names only flags of --help", set(OPTION.findall(synopsis)) - flags,
           set(), "the man page", "--help")
    c.same("tolvane-helper: the SYNOPSIS names the arguments of --help",
           set(re.findall(r"\[\s*([A-Z][A-Z_]*)\s*\]", synopsis)), arguments, "the man page", "--help")
    named = set()
    for first in entries(sh.get("ARGUMENTS", [])):
        words = [w for w in first.split() if not w.startswith(".")]  # without the font macro
        if words:
            named.add(words[0])
    c.same("tolvane-helper: the man page's ARGUMENTS describe the arguments of --help", named, arguments,
           "the man page", "--help")


def check_guide(c, admin, helper, guide, write):
    """The guide's help blocks against the programs' --help."""
    text = open(guide, encoding="utf-8").read()
    for program, path in (("tolvane-admin", admin), ("tolvane-helper", helper)):
        help_text = run([path, "--help"]).rstrip("\n") + "\n"
        block = re.compile(r"(^```text %s --help\n)(.*?)(^```$)" % re.escape(program), re.S | re.M)
        m = block.search(text)
        if m is None:
            c.same("%s: the guide has a block of %s --help" % (guide, program), set(), {program}, "the guide",
                   "the test")
            continue
        if write:
            text = text[:m.start(2)] + help_text + text[m.end(2):]
            continue
        if m.group(2) == help_text:
            c.passed += 1
            print("ok   %s: the option reference is %s --help" % (os.path.basename(guide), program))
        else:
            c.failed += 1
            print("FAIL %s: the option reference is not %s --help (tests/docs/options_test.py ... --write-guide "
                  "writes it anew)" % (os.path.basename(guide), program))
    if write:
        with open(guide, "w", encoding="utf-8") as f:
            f.write(text)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--admin", required=True)
    p.add_argument("--helper", required=True)
    p.add_argument("--source", required=True, help="the checkout's top directory")
    p.add_argument("--write-guide", action="store_true", help="write the guide's option reference anew")
    a = p.parse_args()
    man = os.path.join(a.source, "packaging", "debian")
    c = Checks()
    check_admin(c, a.admin, os.path.join(man, "tolvane-admin.1"), a.source)
    check_helper(c, a.helper, os.path.join(man, "tolvane-helper.1"))
    for page in ("tolvane-admin.1", "tolvane-helper.1"):
        check_balanced(c, os.path.join(man, page))
    check_guide(c, a.admin, a.helper, os.path.join(a.source, "docs", "admin-guide.md"), a.write_guide)
    print("%d passed, %d failed" % (c.passed, c.failed))
    return 1 if c.failed else 0


if __name__ == "__main__":
    sys.exit(main())
