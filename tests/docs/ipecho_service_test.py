#!/usr/bin/env python3
"""The admin guide's IP-echo services, run as docs/admin-guide.md gives them.

For each web server of the guide (the first ```nginx and the first ```caddy
block) that is installed here: replaces the block's address lines by one
loopback port and its certificate lines by a certificate made here for
127.0.0.1 (with a CA of its own), leaves the rest as it is, runs the server
with it in the foreground, and asks it the way the helper does:
`tolvane-helper-fetch get https://127.0.0.1:PORT/v1/ip.json`, in the tests'
build of the companion (tests/fetch), told to trust that CA.
The answer must be {"ip":"127.0.0.1"}, and the response's Content-Type
application/json.

The servers are nginx and caddy on the PATH or in /usr/sbin, /usr/bin, or
the programs TOLVANE_NGINX and TOLVANE_CADDY name; a server that is not
there is skipped, and with neither the test exits 77 (skipped).
Usage: ipecho_service_test.py --guide docs/admin-guide.md --fetch PATH
"""

import argparse
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time

SKIP = 77
# Both servers start in well under a second; the limit is for a busy machine.
START_LIMIT_S = 30


def find(name, variable):
    for candidate in (os.environ.get(variable), shutil.which(name), "/usr/sbin/" + name, "/usr/bin/" + name):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    return None


def guide_block(guide, language):
    with open(guide, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"^```" + language + r"\n(.*?)^```$", text, re.S | re.M)
    if m is None:
        sys.exit("FAIL no ```%s block in %s" % (language, guide))
    return m.group(1)


def nginx_config(block, work, port):
    """The block with the test's port and certificate, in a configuration of
    its own that keeps everything below `work`."""
    out, listened = [], False
    for line in block.splitlines():
        word = line.split()[0] if line.split() else ""
        if word == "listen":
            if not listened:
                out.append("    listen 127.0.0.1:%d ssl;" % port)
            listened = True
        elif word == "ssl_certificate":
            out.append("    ssl_certificate %s/server.pem;" % work)
        elif word == "ssl_certificate_key":
            out.append("    ssl_certificate_key %s/server.key;" % work)
        else:
            out.append(line)
    if not listened:
        sys.exit("FAIL the guide's nginx block has no listen line")
    temp = work + "/temp"
    os.mkdir(temp)
    return "\n".join([
        "daemon off;",
        "worker_processes 1;",
        "pid %s/nginx.pid;" % work,
        "error_log %s/server.log info;" % work,
        "events {}",
        "http {",
        "    access_log off;",
        "    client_body_temp_path %s/client;" % temp,
        "    proxy_temp_path %s/proxy;" % temp,
        "    fastcgi_temp_path %s/fastcgi;" % temp,
        "    uwsgi_temp_path %s/uwsgi;" % temp,
        "    scgi_temp_path %s/scgi;" % temp,
        *out,
        "}",
        "",
    ])


def caddy_config(block, work, port):
    """The block with the test's address and certificate, after global options
    that keep Caddy off the network and its files below `work`."""
    lines = block.splitlines()
    if not lines or not lines[0].endswith("{"):
        sys.exit("FAIL the guide's caddy block does not start with a site address")
    return "\n".join([
        "{",
        "\tadmin off",
        "\tauto_https off",
        "\tstorage file_system %s/data" % work,
        "}",
        "https://127.0.0.1:%d {" % port,
        "\ttls %s/server.pem %s/server.key" % (work, work),
        *lines[1:],
        "",
    ])


def openssl(work, *args):
    subprocess.run(["openssl", *args], cwd=work, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_certificates(work):
    openssl(work, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=ipecho test CA",
            "-keyout", "ca.key", "-out", "ca.pem")
    openssl(work, "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", "server.key",
            "-out", "server.csr")
    with open(os.path.join(work, "san.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    openssl(work, "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "2", "-extfile", "san.ext", "-out", "server.pem")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, server, log):
    """Until the server accepts a connection on `port`; fails when it ends
    first or takes longer than START_LIMIT_S."""
    deadline = time.monotonic() + START_LIMIT_S
    while time.monotonic() < deadline:
        if server.poll() is not None:
            with open(log, errors="replace") as f:
                return "ended with status %d:\n%s" % (server.returncode, f.read())
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return None
        except OSError:
            # Not listening yet: wait for the server to end, a little,
            # before the next attempt.
            try:
                server.wait(timeout=0.05)
            except subprocess.TimeoutExpired:
                pass
    return "did not listen on port %d within %d s" % (port, START_LIMIT_S)


def content_type(port, ca):
    context = ssl.create_default_context(cafile=ca)
    with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
        with context.wrap_socket(raw, server_hostname="127.0.0.1") as tls:
            tls.sendall(b"GET /v1/ip.json HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            answer = b""
            while chunk := tls.recv(4096):
                answer += chunk
    for line in answer.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-type":
            return value.strip()
    return None


def check(name, program, guide, fetch):
    """Runs one server as the guide configures it; returns the failures."""
    failed = 0
    with tempfile.TemporaryDirectory(prefix="tolvane-ipecho-%s-" % name) as work:
        make_certificates(work)
        port = free_port()
        log = os.path.join(work, "server.log")
        env = dict(os.environ, HOME=work, XDG_DATA_HOME=work + "/xdg-data", XDG_CONFIG_HOME=work + "/xdg-config")
        if name == "nginx":
            config = os.path.join(work, "nginx.conf")
            text = nginx_config(guide_block(guide, "nginx"), work, port)
            command = [program, "-p", work, "-e", log, "-c", config]
        else:
            config = os.path.join(work, "Caddyfile")
            text = caddy_config(guide_block(guide, "caddy"), work, port)
            command = [program, "run", "--config", config, "--adapter", "caddyfile"]
        with open(config, "w") as f:
            f.write(text)
        with open(log, "ab") as out:
            server = subprocess.Popen(command, cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                      stderr=subprocess.STDOUT)
        try:
            problem = wait_listening(port, server, log)
            if problem is not None:
                print("FAIL %s %s" % (name, problem))
                return 1
            ca = os.path.join(work, "ca.pem")
            got = subprocess.run([fetch, "get", "https://127.0.0.1:%d/v1/ip.json" % port, "--ca-file=" + ca],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
            want = 'ok 200\n{"ip":"127.0.0.1"}'
            ok = got.returncode == 0 and got.stdout == want
            print(("ok   " if ok else "FAIL ") + "%s: tolvane-helper-fetch got %r (want %r)%s" %
                  (name, got.stdout, want, "" if not got.stderr else "; stderr: " + got.stderr))
            failed += not ok
            ctype = content_type(port, ca)
            ok = ctype == "application/json"
            print(("ok   " if ok else "FAIL ") + "%s: Content-Type %r" % (name, ctype))
            failed += not ok
        finally:
            server.terminate()
            server.wait(timeout=30)
    return failed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--guide", required=True)
    ap.add_argument("--fetch", required=True)
    args = ap.parse_args()
    servers = [(name, find(name, variable)) for name, variable in (("nginx", "TOLVANE_NGINX"),
                                                                      ("caddy", "TOLVANE_CADDY"))]
    failed, ran = 0, 0
    for name, program in servers:
        if program is None:
            print("-    %s: not installed, skipped" % name)
            continue
        ran += 1
        failed += check(name, program, args.guide, args.fetch)
    if ran == 0:
        return SKIP
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
