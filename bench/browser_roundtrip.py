#!/usr/bin/env python3
"""What a user of the extension waits for: chrome.runtime.sendNativeMessage
round trips for "version" in a real headless Chromium, our host against the
minimal responder registered as a second host. The test extension's service
worker alternates between the two, times each round trip with
performance.now() and posts the lists to a loopback server run here.

Everything lives in a fresh temporary directory (profile, extension and its
key pair, the hosts' copies and manifests, the helper's home); only the
browser's own process group is ever killed. Prints the medians and the
ratio; the goal is within 1.1 times the minimal responder.
"""
import argparse
import http.server
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading

# The browser set-up is the end-to-end test's.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import browser as chromium  # noqa: E402

HOST, FLOOR = "com.tolvane.helper", "com.tolvane.floor"

WORKER = """
const PORT = %(port)d, ROUNDS = %(rounds)d, WARMUP = %(warmup)d;
const HOSTS = ["%(host)s", "%(floor)s"];
async function main() {
  const times = {};
  for (const h of HOSTS) times[h] = [];
  let failure = null;
  for (let i = 0; i < WARMUP + ROUNDS && !failure; i++) {
    // Alternate which host goes first, so that neither always follows the other.
    const order = i %% 2 ? HOSTS : [...HOSTS].reverse();
    for (const h of order) {
      const t0 = performance.now();
      try {
        const reply = await chrome.runtime.sendNativeMessage(h, {query: "version", messageId: "b" + i});
        if (!reply || !reply.response || reply.response.protocolVersion !== "0.1.0") {
          failure = h + " answered " + JSON.stringify(reply);
        }
      } catch (e) {
        failure = h + ": " + e.message;
      }
      if (i >= WARMUP) times[h].push(performance.now() - t0);
    }
  }
  await fetch(`http://127.0.0.1:${PORT}/done`, {method: "POST", body: JSON.stringify({times, failure})});
}
main();
"""


def serve():
    done, result = threading.Event(), {}

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            result.update(json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0")))))
            self.send_response(204)
            self.send_header("Access-Control-Allow-Origin", "*")
            self.end_headers()
            done.set()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, done, result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--helper", required=True, help="the release helper")
    parser.add_argument("--admin", required=True, help="tolvane-admin of the same build")
    parser.add_argument("--floor", required=True, help="the minimal responder")
    parser.add_argument("--rounds", type=int, default=300)
    parser.add_argument("--warmup", type=int, default=10)
    args = parser.parse_args()
    if not os.path.exists(chromium.CHROMIUM):
        print("skipped: %s is not installed" % chromium.CHROMIUM)
        return 0

    tmp = tempfile.mkdtemp(prefix="tolvane-browser-bench-")
    browser = None
    try:
        server, done, result = serve()
        key, ext_id = chromium.make_key(tmp)
        origin = "chrome-extension://%s/" % ext_id
        ext, bindir, home, profile = (os.path.join(tmp, d) for d in ("extension", "bin", "home", "profile"))
        for d in (ext, bindir, home, profile):
            os.makedirs(d)
        with open(os.path.join(ext, "manifest.json"), "w") as f:
            json.dump({"manifest_version": 3, "name": "tolvane bench", "version": "1.0", "key": key,
                       "permissions": ["nativeMessaging"], "host_permissions": ["http://127.0.0.1/*"],
                       "background": {"service_worker": "worker.js"}}, f)
        with open(os.path.join(ext, "worker.js"), "w") as f:
            f.write(WORKER % {"port": server.server_address[1], "rounds": args.rounds, "warmup": args.warmup,
                              "host": HOST, "floor": FLOOR})

        helper, floor = os.path.join(bindir, "tolvane-helper"), os.path.join(bindir, "minimal_responder")
        shutil.copy2(args.helper, helper)
        shutil.copy2(args.floor, floor)
        conf = os.path.join(os.path.dirname(args.helper), "tolvane-helper.conf")
        if os.path.exists(conf):
            shutil.copy2(conf, bindir)
        env = dict(os.environ, HOME=home)
        hosts = os.path.join(profile, "NativeMessagingHosts")
        subprocess.run([args.admin, "install", "--dir", hosts, "--origin", origin, "--helper", helper],
                       env=env, check=True, capture_output=True, timeout=60)
        with open(os.path.join(hosts, FLOOR + ".json"), "w") as f:
            json.dump({"name": FLOOR, "description": "minimal responder", "path": floor, "type": "stdio",
                       "allowed_origins": [origin]}, f)

        browser = chromium.start(profile, ext, env, subprocess.DEVNULL)
        if not done.wait(60 + args.rounds * 0.2):
            print("no result from the extension within the time limit")
            return 1
        server.shutdown()
        if result.get("failure"):
            print("a round trip failed: " + result["failure"])
            return 1
        ours, base = (statistics.median(result["times"][h]) for h in (HOST, FLOOR))
        print("%-20s %10s %10s %10s" % ("host", "median ms", "p10 ms", "p90 ms"))
        for name, h in (("minimal responder", FLOOR), ("tolvane-helper", HOST)):
            q = statistics.quantiles(result["times"][h], n=10)
            print("%-20s %10.2f %10.2f %10.2f" % (name, statistics.median(result["times"][h]), q[0], q[-1]))
        print("goal: round trip within 1.1x the minimal responder's: %.2fx %s"
              % (ours / base, "met" if ours / base <= 1.1 else "NOT met"))
        return 0
    finally:
        if browser is not None:
            chromium.stop(browser)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
