// The client module (extension/tolvane-helper.js) against the kit's fake
// runtime (extension/fake-runtime.js), which stands for both browsers: the
// Chromium family's callback with lastError, and Firefox's promise.
import { mock, test } from "node:test";
import assert from "node:assert/strict";

import {
  BROWSER_TEXTS, DEFAULT_TIMEOUT_MS, HOST_NAME, HelperError, QUERIES, RETRIED_CODES, codeOf, createClient,
} from "../../extension/tolvane-helper.js";
import { createFakeRuntime, failuresOf, sampleAnswers } from "../../extension/fake-runtime.js";

const BROWSERS = ["chromium", "firefox"];

// Resolves with the HelperError `call` rejects with; fails when it resolves.
async function failure(call, what) {
  const error = await call.then((reply) => assert.fail(`${what}: resolved with ${JSON.stringify(reply)}`), (e) => e);
  assert.ok(error instanceof HelperError, `${what}: ${error}`);
  assert.ok(error instanceof Error, what);
  return error;
}

test("each query's call sends it with a fresh text messageId and resolves with the reply", async () => {
  for (const browser of BROWSERS) {
    const fake = createFakeRuntime({ browser });
    const client = createClient(fake);
    for (const query of QUERIES) {
      const reply = await client[query]();
      const { host, message } = fake.sent.at(-1);
      assert.equal(host, HOST_NAME, browser);
      assert.deepEqual(Object.keys(message), ["query", "messageId"], browser);
      assert.equal(message.query, query, browser);
      assert.equal(typeof message.messageId, "string", browser);
      assert.deepEqual(reply, { version: "0.1.0", messageId: message.messageId, query,
                                response: sampleAnswers()[query], errors: null }, `${browser} ${query}`);
    }
    const ids = new Set(fake.sent.map((s) => s.message.messageId));
    assert.equal(ids.size, QUERIES.length, `${browser}: one messageId per call`);
  }
});

test("the browsers' texts become the codes; both texts of a helper that cannot answer are one code", async () => {
  const cases = [
    ["Specified native messaging host not found.", "not-found"],
    ["Access to the specified native messaging host is forbidden.", "forbidden"],
    ["Access to the native messaging host was disabled by the system administrator.", "disabled"],
    ["Native host has exited.", "helper-broken"],
    ["Error when communicating with the native messaging host.", "helper-broken"],
    ["No such native application com.tolvane.helper", "not-found"],
    ["An unexpected error occurred", "helper-broken"],
    ["Native application tried to send a message of 926036018 bytes, which exceeds the limit of 1048576 bytes.",
     "helper-broken"],
    ["Something else entirely.", "browser"],
    ["No such native application", "browser"],
  ];
  for (const [text, code] of cases) {
    assert.equal(codeOf(text), code, text);
    for (const browser of BROWSERS) {
      const fake = createFakeRuntime({ browser });
      fake.failWith(text);
      const error = await failure(createClient(fake).version(), `${browser}: ${text}`);
      assert.equal(error.code, code, `${browser}: ${text}`);
      assert.equal(error.browserMessage, text, browser);
      assert.ok(error.message.endsWith(": " + text), error.message);
      assert.equal(error.reply, null, browser);
      // The standard cause is Firefox's own Error; Chromium gives none.
      if (browser === "firefox") assert.equal(error.cause.message, text);
      else assert.equal(error.cause, undefined);
    }
  }
});

test("the fake fails with each browser's own text, and names the host it does not find", async () => {
  assert.deepEqual(failuresOf("chromium"), ["not-found", "forbidden", "disabled", "exited", "communication"]);
  assert.deepEqual(failuresOf("firefox"), ["not-found", "exited", "too-large"]);
  for (const { browser, failure: name, example, code } of BROWSER_TEXTS) {
    const fake = createFakeRuntime({ browser });
    fake.failWith(name);
    const error = await failure(createClient(fake).version(), `${browser} ${name}`);
    assert.equal(error.browserMessage, example, `${browser} ${name}`);
    assert.equal(error.code, code, `${browser} ${name}`);
  }
  const absent = "com.example.absent";
  const texts = { chromium: "Specified native messaging host not found.", firefox: `No such native application ${absent}` };
  for (const browser of BROWSERS) {
    const error = await failure(createClient({ ...createFakeRuntime({ browser }), host: absent }).version(), browser);
    assert.equal(error.browserMessage, texts[browser], browser);
    assert.equal(error.code, "not-found", browser);
  }
});

test("a reply that is not this call's, or not of the protocol, is refused", async () => {
  const change = (edit) => (message) => {
    const reply = { version: "0.1.0", messageId: message.messageId, query: message.query,
                    response: sampleAnswers()[message.query], errors: null };
    edit(reply, message);
    return reply;
  };
  const cases = [
    ["another messageId", change((r) => { r.messageId = "other"; }), "bad-reply"],
    ["a number for messageId", change((r) => { r.messageId = 42; }), "bad-reply"],
    ["another query", change((r) => { r.query = "assetInfo"; }), "bad-reply"],
    ["errors as an empty list", change((r) => { r.errors = []; }), "bad-reply"],
    ["errors holding a number", change((r) => { r.errors = [1]; }), "bad-reply"],
    ["no errors key", change((r) => { delete r.errors; }), "bad-reply"],
    ["a null answer without a reason", change((r) => { r.response = null; }), "bad-reply"],
    ["a list for the answer", change((r) => { r.response = []; }), "bad-reply"],
    ["a text for the reply", () => "version", "bad-reply"],
    ["no reply at all", () => undefined, "bad-reply"],
    ["a helper that does not know the query",
     change((r, m) => { r.response = null; r.errors = [`unknown query: '${m.query}'`]; }), "unknown-query"],
  ];
  for (const [name, answer, code] of cases) {
    const fake = createFakeRuntime();
    fake.respond(answer);
    const error = await failure(createClient(fake).version(), name);
    assert.equal(error.code, code, name);
    assert.equal(error.browserMessage, null, name);
    assert.deepEqual(error.reply, answer(fake.sent[0].message) ?? null, name);
  }
});

test("an answer whose keys are missing or of another kind is refused", async () => {
  // [query, key, the wrong value (undefined: the key left out)]
  const wrong = [
    ["version", "version", 1], ["version", "protocolVersion", null], ["version", "version", undefined],
    ["ipInfo", "machineIps", "127.0.0.1/8"], ["ipInfo", "machineIps", []], ["ipInfo", "machineIps", [7]],
    ["ipInfo", "machineIps", undefined], ["ipInfo", "internetIp", null], ["ipInfo", "internetIp", { ip: "1.2.3.4" }],
    ["assetInfo", "hostId", { name: "vm" }], ["assetInfo", "userId", 42], ["assetInfo", "assetId", ["<img src=x>"]],
    ["assetInfo", "machineId", null], ["assetInfo", "machineId", undefined],
    ["registrationInfo", "siteId", 0], ["registrationInfo", "companyId", false], ["registrationInfo", "hostId", null],
    ["registrationInfo", "userId", undefined], ["registrationInfo", "assetId", ["g"]], ["registrationInfo", "machineId", {}],
  ];
  for (const [query, key, value] of wrong) {
    const name = `${query}: "${key}" ${value === undefined ? "missing" : JSON.stringify(value)}`;
    for (const browser of BROWSERS) {
      const fake = createFakeRuntime({ browser });
      if (value === undefined) delete fake.answers[query][key];
      else fake.answers[query][key] = value;
      const error = await failure(createClient(fake)[query](), `${browser}: ${name}`);
      assert.equal(error.code, "bad-reply", name);
      assert.ok(error.message.includes(`"${key}"`), `${name}: ${error.message}`);
      assert.deepEqual(error.reply.response[key], value, name);
    }
  }
  // A key of a newer helper is let through.
  const fake = createFakeRuntime();
  for (const query of QUERIES) fake.answers[query].later = 1;
  for (const query of QUERIES) assert.equal((await createClient(fake)[query]()).response.later, 1, query);
});

test("errors of a found answer come back with it; an unknown query's reply comes with its code", async () => {
  const failed = 'Get "https://api.ipify.org/v1/ip.json": Couldn\'t resolve host name';
  const fake = createFakeRuntime({ browser: "firefox" });
  fake.errors.ipInfo = [failed];
  fake.answers.ipInfo.internetIp = "";
  const reply = await createClient(fake).ipInfo();
  assert.deepEqual(reply.errors, [failed]);
  assert.equal(reply.response.internetIp, "");
  const error = await failure(createClient(fake).ask("noSuchQuery"), "an unknown query");
  assert.equal(error.code, "unknown-query");
  assert.deepEqual(error.reply.errors, ["unknown query: 'noSuchQuery'"]);
  assert.equal(error.reply.response, null);
});

test("a call that gets no reply ends with timeout: the default one, and one of its own", async (t) => {
  for (const browser of BROWSERS) {
    const fake = createFakeRuntime({ browser });
    fake.hang();
    t.mock.timers.enable({ apis: ["setTimeout"] });
    try {
      let settled = false;
      const call = createClient(fake).ipInfo().finally(() => { settled = true; });
      await Promise.resolve();
      t.mock.timers.tick(DEFAULT_TIMEOUT_MS - 1);
      await new Promise(setImmediate);
      assert.equal(settled, false, `${browser}: settled before ${DEFAULT_TIMEOUT_MS} ms`);
      t.mock.timers.tick(1);
      const error = await failure(call, browser);
      assert.equal(error.code, "timeout", browser);
      assert.equal(error.browserMessage, null);
      assert.match(error.message, new RegExp(`no reply within ${DEFAULT_TIMEOUT_MS} ms`));
    } finally {
      t.mock.timers.reset();
    }
    // A timeout of the client, and a call's own over it.
    const short = createClient({ ...fake, timeout: 20 });
    assert.equal((await failure(short.version(), browser)).code, "timeout");
    assert.match((await failure(short.version({ timeout: 30 }), browser)).message, /within 30 ms/);
    assert.equal(fake.pending, 3, browser);
  }
  assert.throws(() => createClient({ timeout: 0 }), TypeError);
  assert.throws(() => createClient({ timeout: "40" }), TypeError);
});

test("an aborted call ends with aborted, and the abort's reason as its cause", async () => {
  for (const browser of BROWSERS) {
    const fake = createFakeRuntime({ browser });
    fake.hang();
    const client = createClient({ ...fake, timeout: Infinity });
    const controller = new AbortController();
    const call = client.assetInfo({ signal: controller.signal });
    const reason = new Error("the page was closed");
    controller.abort(reason);
    const error = await failure(call, browser);
    assert.equal(error.code, "aborted", browser);
    assert.equal(error.cause, reason, browser);
    // Aborted before: nothing is sent.
    const before = await failure(client.version({ signal: AbortSignal.abort() }), browser);
    assert.equal(before.code, "aborted");
    assert.equal(fake.sent.length, 1, browser);
    // A signal never aborted changes nothing.
    fake.answer();
    assert.equal((await client.version({ signal: new AbortController().signal })).query, "version");
  }
});

test("retry asks once more for the codes where it can help, and only when asked", async () => {
  assert.deepEqual([...RETRIED_CODES], ["helper-broken", "timeout"]);
  // [what the first call meets, retried]
  const cases = [
    [(f) => f.failWith("exited", { times: 1 }), true],
    [(f) => f.failWith("communication", { times: 1 }), true],
    [(f) => f.hang({ times: 1 }), true],
    [(f) => f.failWith("not-found", { times: 1 }), false],
    [(f) => f.failWith("forbidden", { times: 1 }), false],
    [(f) => f.respond(() => ({}), { times: 1 }), false],
  ];
  for (const [first, retried] of cases) {
    const name = first.toString();
    for (const retry of [false, true]) {
      const fake = createFakeRuntime();
      first(fake);
      const call = createClient({ ...fake, timeout: 50 }).version({ retry });
      if (retry && retried) {
        assert.equal((await call).query, "version", name);
        assert.equal(fake.sent.length, 2, name);
        assert.notEqual(fake.sent[0].message.messageId, fake.sent[1].message.messageId, name);
      } else {
        await failure(call, name);
        assert.equal(fake.sent.length, 1, `${name}, retry ${retry}`);
      }
    }
  }
  // The client's default, and only one retry.
  const fake = createFakeRuntime();
  fake.failWith("exited", { times: 2 });
  assert.equal((await failure(createClient({ ...fake, retry: true }).version(), "twice")).code, "helper-broken");
  assert.equal(fake.sent.length, 2);
});

test("the runtime: Firefox's browser.runtime first, then chrome.runtime, else no native messaging", async () => {
  const saved = { browser: globalThis.browser, chrome: globalThis.chrome };
  try {
    const firefox = createFakeRuntime({ browser: "firefox" });
    const chromium = createFakeRuntime({ browser: "chromium", host: "com.example.other" });
    globalThis.chrome = { runtime: chromium.runtime };
    globalThis.browser = { runtime: firefox.runtime };
    await createClient().version();
    assert.equal(firefox.sent.length, 1);
    assert.equal(chromium.sent.length, 0);

    delete globalThis.browser;
    await createClient({ host: "com.example.other" }).version();
    assert.equal(chromium.sent.length, 1);
    assert.equal(chromium.sent[0].host, "com.example.other");

    delete globalThis.chrome;
    const error = await failure(createClient().version(), "no runtime");
    assert.equal(error.code, "no-native-messaging");
    globalThis.chrome = { runtime: {} };
    const missing = await failure(createClient().version(), "no sendNativeMessage");
    assert.equal(missing.code, "no-native-messaging", "an extension without the permission has no sendNativeMessage");
  } finally {
    Object.assign(globalThis, saved);
    for (const name of ["browser", "chrome"]) if (saved[name] === undefined) delete globalThis[name];
  }
});
