#!/usr/bin/env python3
"""Loopback servers for the HTTP client and "ipInfo" tests.

Serves the same routes over plain HTTP and over HTTPS (with a certificate
authority and server certificate made by the openssl command at start), the
routes again over HTTPS with a certificate for another host name, plus
a "silent" port that accepts connections and never says a word, and reports a
"closed" port with no listener. Everything binds to 127.0.0.1 on ports the
system picks.

Modes:
  serve [--info FILE] [--lifetime SECONDS] [--name HOST] [--https-port N]
      Serve in the foreground. --name adds HOST to the names the HTTPS
      server's certificate is for; --https-port binds the HTTPS server to
      port N (443 needs root, or a network namespace of one's own). The ports go to FILE (written whole, then
      renamed into place) or else as one line on standard output:
          http=N https=N misnamed=N silent=N closed=N ca=<pem path>
      Without --info the server ends when its standard input reaches end of
      file, so it never outlives the test that started it.
  start DIR   Start a detached server for a CTest fixture; wait until DIR/info
              exists. (The Windows tests run under Wine and read DIR/info.)
  stop DIR    End the server that "start DIR" left running.

Routes (every one also under a path ending in /v1/ip.json, as the client asks):
  /v1/ip.json                 200 {"ip":"203.0.113.7"}
  /500-json/v1/ip.json        500 {"error":"internal"}
  /500-html/v1/ip.json        500 an HTML page
  /empty/v1/ip.json           200 with an empty body
  /caps/v1/ip.json            200 {"IP":"198.51.100.23"}
  /number/v1/ip.json          200 {"ip":42}
  /redirect/v1/ip.json        302 to /v1/ip.json
  /hops/N/v1/ip.json          302 to /hops/N-1/...; /hops/0/... answers as
                              /v1/ip.json does: N redirects in a row
  /slow-body/v1/ip.json       200 headers at once, the body 2 s later
  /gzip/v1/ip.json            gzip-encoded {"ip":"192.0.2.99"} when the request
                              accepts gzip, else {"ip":"192.0.2.98"}
  /set-cookie/v1/ip.json      302 to /headers/v1/ip.json with a cookie set
  /headers/v1/ip.json         200 {"ip":"...", "version": request version,
                              "headers": [[name, value], ...]}
  /not-address/v1/ip.json     200 {"ip":"<b>not an address</b>"}
  /trickle-body/v1/ip.json    200 headers at once, then one body byte every
                              0.25 s (60 s in all)
  /trickle-headers/v1/ip.json the status line, then one header byte every
                              0.25 s (60 s in all)
  /gzip-bomb/v1/ip.json       200, gzip-encoded: 256 MiB of spaces in about
                              256 KiB, when the request accepts gzip
  /huge/v1/ip.json            200, a Content-Length of 512 MiB and spaces sent
                              until the client goes away
  /to-http/v1/ip.json         302 to http://127.0.0.1:<http port>/v1/ip.json
  /via-https/v1/ip.json       302 to https://localhost:<https port>/to-http/...
  /bytes/N/v1/ip.json         200 with a body of N spaces
"""

import gzip
import http.server
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import zlib

TRICKLE_STEP = 0.25
TRICKLE_BYTES = 240


def gzip_bomb():
    """256 MiB of spaces, gzip-encoded, made once on first use."""
    with BOMB_LOCK:
        if not BOMB:
            packer = zlib.compressobj(9, zlib.DEFLATED, 31)
            chunk = b" " * (1 << 20)
            parts = [packer.compress(chunk) for _ in range(256)]
            parts.append(packer.flush())
            BOMB.append(b"".join(parts))
        return BOMB[0]


BOMB = []
BOMB_LOCK = threading.Lock()


def make_certificates(directory, extra_name=None):
    """A throw-away CA, a certificate for 127.0.0.1 and localhost (and
    extra_name), and one for a name that matches neither."""
    def run(*args):
        subprocess.run(["openssl", *args], cwd=directory, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
        "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
        "-subj", "/CN=tolvane test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    issued = []
    server_names = "IP:127.0.0.1,DNS:localhost" + (",DNS:" + extra_name if extra_name else "")
    for name, alt_names in (("server", server_names), ("misnamed", "DNS:wrong.example")):
        with open(os.path.join(directory, name + ".ext"), "w") as f:
            f.write("basicConstraints=CA:FALSE\n"
                    "keyUsage=digitalSignature,keyEncipherment\n"
                    "extendedKeyUsage=serverAuth\n"
                    "subjectAltName=%s\n" % alt_names)
        run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
            "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
            "-subj", "/CN=" + alt_names.split(",")[0].split(":")[1])
        run("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext")
        issued.append((os.path.join(directory, name + ".pem"), os.path.join(directory, name + ".key")))
    return os.path.join(directory, "ca.pem"), issued[0], issued[1]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body, content_type="application/json", headers=()):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        if self.server.tls_context is not None:
            # Every HTTPS request gets a fresh connection, and with it a fresh
            # certificate check: Wine's WinHTTP pools idle connections across
            # sessions, so a client that trusts nothing would otherwise be
            # handed one that a trusting client had opened.
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, location, headers=()):
        self.send(302, "", "text/plain", [("Location", location), *headers])

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if not path.endswith("/v1/ip.json"):
            self.send(404, "not found", "text/plain")
            return
        route = path[:-len("/v1/ip.json")].strip("/")
        if route == "":
            self.send(200, '{"ip":"203.0.113.7"}')
        elif route == "500-json":
            self.send(500, '{"error":"internal"}')
        elif route == "500-html":
            self.send(500, "<html><body><h1>500 Internal Server Error</h1></body></html>", "text/html")
        elif route == "empty":
            self.send(200, "")
        elif route == "caps":
            self.send(200, '{"IP":"198.51.100.23"}')
        elif route == "number":
            self.send(200, '{"ip":42}')
        elif route == "redirect":
            self.redirect("/v1/ip.json")
        elif route.startswith("hops/"):
            left = int(route[len("hops/"):])
            if left == 0:
                self.send(200, '{"ip":"203.0.113.7"}')
            else:
                self.redirect("/hops/%d/v1/ip.json" % (left - 1))
        elif route == "slow-body":
            body = b'{"ip":"203.0.113.8"}'
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.flush()
            time.sleep(2)
            self.wfile.write(body)
        elif route == "gzip":
            accepted = [e.strip().split(";")[0] for e in self.headers.get("Accept-Encoding", "").split(",")]
            if "gzip" in accepted:
                self.send(200, gzip.compress(b'{"ip":"192.0.2.99"}'), headers=[("Content-Encoding", "gzip")])
            else:
                self.send(200, '{"ip":"192.0.2.98"}')
        elif route == "set-cookie":
            self.redirect("/headers/v1/ip.json", [("Set-Cookie", "session=abc; Path=/")])
        elif route == "not-address":
            self.send(200, '{"ip":"<b>not an address</b>"}')
        elif route == "trickle-body":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(TRICKLE_BYTES))
            self.end_headers()
            self.wfile.flush()
            for _ in range(TRICKLE_BYTES):
                time.sleep(TRICKLE_STEP)
                self.wfile.write(b" ")
                self.wfile.flush()
        elif route == "trickle-headers":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nX-Slow: ")
            self.wfile.flush()
            for _ in range(TRICKLE_BYTES):
                time.sleep(TRICKLE_STEP)
                self.wfile.write(b"a")
                self.wfile.flush()
            self.close_connection = True
        elif route == "gzip-bomb":
            self.send(200, gzip_bomb(), headers=[("Content-Encoding", "gzip")])
        elif route == "huge":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(512 << 20))
            self.end_headers()
            chunk = b" " * 65536
            for _ in range(512 << 4):
                self.wfile.write(chunk)
        elif route == "via-https":
            self.redirect("https://localhost:%d/to-http/v1/ip.json" % self.server.secure_port)
        elif route.startswith("bytes/"):
            self.send(200, b" " * int(route[len("bytes/"):]))
        elif route == "to-http":
            self.redirect("http://127.0.0.1:%d/v1/ip.json" % self.server.plain_port)
        elif route == "headers":
            self.send(200, json.dumps({"ip": "headers", "version": self.request_version,
                                       "headers": [[k, v] for k, v in self.headers.items()]}))
        else:
            self.send(404, "not found", "text/plain")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, tls_context=None, port=0):
        super().__init__(("127.0.0.1", port), Handler)
        self.tls_context = tls_context

    def get_request(self):
        conn, addr = self.socket.accept()
        if self.tls_context is not None:
            # The handshake happens in the handler's thread, so a client that
            # stalls in it holds up nobody else.
            conn = self.tls_context.wrap_socket(conn, server_side=True, do_handshake_on_connect=False)
        return conn, addr

    def finish_request(self, request, client_address):
        try:
            if isinstance(request, ssl.SSLSocket):
                request.settimeout(30)
                request.do_handshake()
                request.settimeout(None)
            super().finish_request(request, client_address)
        except (OSError, ssl.SSLError):
            pass

    def handle_error(self, request, client_address):
        pass


def silent_listener():
    """Accepts connections and keeps them open without reading or writing."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    held = []

    def accept():
        while True:
            conn, _ = listener.accept()
            held.append(conn)

    threading.Thread(target=accept, daemon=True).start()
    return listener.getsockname()[1]


def closed_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def serve(info_file, lifetime, name=None, https_port=0):
    directory = tempfile.mkdtemp(prefix="tolvane-ipecho-")

    def finish(*_):
        shutil.rmtree(directory, ignore_errors=True)
        os._exit(0)

    signal.signal(signal.SIGTERM, finish)
    ca, good, wrong = make_certificates(directory, name)
    contexts = []
    for cert, key in (good, wrong):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        contexts.append(context)

    plain, secure, misnamed = Server(), Server(contexts[0], https_port), Server(contexts[1])
    for server in (plain, secure, misnamed):
        server.plain_port = plain.server_address[1]
        server.secure_port = secure.server_address[1]
        threading.Thread(target=server.serve_forever, daemon=True).start()
    line = "http=%d https=%d misnamed=%d silent=%d closed=%d ca=%s\n" % (
        plain.server_address[1], secure.server_address[1], misnamed.server_address[1],
        silent_listener(), closed_port(), ca)

    if info_file:
        with open(info_file + ".tmp", "w") as f:
            f.write(line)
        os.replace(info_file + ".tmp", info_file)
        time.sleep(lifetime)
    else:
        sys.stdout.write(line)
        sys.stdout.flush()
        # The test holds the other end of standard input; it closes when the
        # test ends, however it ends.
        while sys.stdin.buffer.read(4096):
            pass
    finish()


def start(directory):
    os.makedirs(directory, exist_ok=True)
    info = os.path.join(directory, "info")
    stop(directory)
    log = open(os.path.join(directory, "server.log"), "w")
    proc = subprocess.Popen(
        [sys.executable, os.path.abspath(__file__), "serve", "--info", info, "--lifetime", "1800"],
        stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
    with open(os.path.join(directory, "pid"), "w") as f:
        f.write(str(proc.pid))
    deadline = time.time() + 30
    while not os.path.exists(info):
        if proc.poll() is not None or time.time() > deadline:
            sys.exit("test servers did not start; see " + log.name)
        time.sleep(0.05)


def stop(directory):
    pid_file = os.path.join(directory, "pid")
    try:
        with open(pid_file) as f:
            os.kill(int(f.read()), signal.SIGTERM)
    except (OSError, ValueError):
        pass
    for name in ("pid", "info"):
        try:
            os.remove(os.path.join(directory, name))
        except OSError:
            pass


def main(argv):
    if len(argv) >= 2 and argv[1] == "serve":
        info, lifetime, name, https_port = None, 1800, None, 0
        args = argv[2:]
        while args:
            if args[0] == "--info":
                info, args = args[1], args[2:]
            elif args[0] == "--lifetime":
                lifetime, args = float(args[1]), args[2:]
            elif args[0] == "--name":
                name, args = args[1], args[2:]
            elif args[0] == "--https-port":
                https_port, args = int(args[1]), args[2:]
            else:
                sys.exit("unknown argument " + args[0])
        serve(info, lifetime, name, https_port)
    elif len(argv) == 3 and argv[1] == "start":
        start(argv[2])
    elif len(argv) == 3 and argv[1] == "stop":
        stop(argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
