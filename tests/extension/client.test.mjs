// The client module (extension/tolvane-helper.js) against stand-ins for the
// browsers' runtimes: the Chromium family's callback with lastError, and
// Firefox's promise.
import { test } from "node:test";
import assert from "node:assert/strict";

import { HOST_NAME, HelperError, QUERIES, causeOf, createClient } from "../../extension/tolvane-helper.js";

const ANSWERS = {
  version: { version: "v1.2.7", protocolVersion: "0.1.0" },
  ipInfo: { machineIps: ["127.0.0.1/8", "::1/128"], internetIp: "" },
  assetInfo: { hostId: "vm", userId: "root", assetId: "3d1219c7c4c5404aaa1f6d2a48adfda4", machineId: "m" },
  registrationInfo: { siteId: "s", companyId: "c", hostId: "vm", userId: "VM\\root", assetId: "g", machineId: "m" },
};

// The helper as the browser relays it: `answer(message)` gives the reply,
// or {browserError: text} for what the browser reports instead.
function helper(message) {
  const known = ANSWERS[message.query];
  return {
    version: "0.1.0", messageId: message.messageId, query: message.query, response: known || null,
    errors: known ? null : [`unknown query: '${message.query}'`],
  };
}

function chromeRuntime(answer = helper) {
  const sent = [];
  const runtime = {
    lastError: undefined,
    sendNativeMessage(host, message, callback) {
      sent.push({ host, message });
      const result = answer(message);
      // As the browser does: lastError is set during the callback only.
      setImmediate(() => {
        if (result && result.browserError) {
          runtime.lastError = { message: result.browserError };
          callback(undefined);
        } else {
          callback(result);
        }
        runtime.lastError = undefined;
      });
    },
  };
  return { runtime, sent };
}

function firefoxRuntime(answer = helper) {
  const sent = [];
  const runtime = {
    sendNativeMessage(host, message, ...rest) {
      assert.equal(rest.length, 0, "Firefox's sendNativeMessage takes no callback");
      sent.push({ host, message });
      const result = answer(message);
      return result && result.browserError ? Promise.reject(new Error(result.browserError)) : Promise.resolve(result);
    },
  };
  return { runtime, sent };
}

const BROWSERS = [
  ["Chromium", () => chromeRuntime(), false],
  ["Firefox", () => firefoxRuntime(), true],
];

test("each query's call sends it with a fresh text messageId and resolves with the reply", async () => {
  for (const [browser, make, promises] of BROWSERS) {
    const { runtime, sent } = make();
    const client = createClient({ runtime, promises });
    for (const query of QUERIES) {
      const reply = await client[query]();
      const { host, message } = sent.at(-1);
      assert.equal(host, HOST_NAME, browser);
      assert.deepEqual(Object.keys(message), ["query", "messageId"], browser);
      assert.equal(message.query, query, browser);
      assert.equal(typeof message.messageId, "string", browser);
      assert.deepEqual(reply, helper(message), `${browser} ${query}`);
    }
    const ids = new Set(sent.map((s) => s.message.messageId));
    assert.equal(ids.size, QUERIES.length, `${browser}: one messageId per call`);
  }
});

test("the browsers' texts become the causes", async () => {
  const cases = [
    ["Specified native messaging host not found.", "not-found"],
    ["Access to the specified native messaging host is forbidden.", "forbidden"],
    ["Access to the native messaging host was disabled by the system administrator.", "disabled"],
    ["Native host has exited.", "exited"],
    ["Error when communicating with the native messaging host.", "communication"],
    ["No such native application com.tolvane.helper", "not-found"],
    ["An unexpected error occurred", "exited"],
    ["Native application tried to send a message of 1918987571 bytes, which exceeds the limit of 1048576 bytes.",
     "communication"],
    ["Something else entirely.", "browser"],
  ];
  for (const [text, cause] of cases) {
    assert.equal(causeOf(text), cause, text);
    for (const [browser, , promises] of BROWSERS) {
      const { runtime } = (promises ? firefoxRuntime : chromeRuntime)(() => ({ browserError: text }));
      const error = await createClient({ runtime, promises }).version().then(
        () => assert.fail(`${browser}: resolved for ${text}`), (e) => e);
      assert.ok(error instanceof HelperError, `${browser}: ${error}`);
      assert.equal(error.cause, cause, `${browser}: ${text}`);
      assert.equal(error.browserMessage, text, browser);
      assert.ok(error.message.endsWith(": " + text), error.message);
    }
  }
});

test("a reply that is not this call's, or not of the protocol, is refused", async () => {
  const change = (edit) => (message) => {
    const reply = helper(message);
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
  for (const [name, answer, cause] of cases) {
    const { runtime } = chromeRuntime(answer);
    const error = await createClient({ runtime }).version().then(() => assert.fail(`resolved: ${name}`), (e) => e);
    assert.ok(error instanceof HelperError, `${name}: ${error}`);
    assert.equal(error.cause, cause, name);
    assert.equal(error.browserMessage, null, name);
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
    const answer = (message) => {
      const reply = helper(message);
      reply.response = { ...reply.response };
      if (value === undefined) delete reply.response[key];
      else reply.response[key] = value;
      return reply;
    };
    for (const [browser, , promises] of BROWSERS) {
      const { runtime } = (promises ? firefoxRuntime : chromeRuntime)(answer);
      const error = await createClient({ runtime, promises })[query]().then(
        () => assert.fail(`${browser} resolved: ${name}`), (e) => e);
      assert.ok(error instanceof HelperError, `${name}: ${error}`);
      assert.equal(error.cause, "bad-reply", name);
      assert.ok(error.message.includes(`"${key}"`), `${name}: ${error.message}`);
      assert.equal(error.reply.response[key], value, name);
    }
  }
  // A key of a newer helper is let through, and the answers of the table above
  // are refused for their fault alone.
  const { runtime } = chromeRuntime((m) => ({ ...helper(m), response: { ...helper(m).response, later: 1 } }));
  for (const query of QUERIES) assert.equal((await createClient({ runtime })[query]()).response.later, 1, query);
});

test("errors of a found answer come back with it", async () => {
  const failed = 'Get "https://api.ipify.org/v1/ip.json": Could not resolve host: api.ipify.org';
  const { runtime } = chromeRuntime((m) => ({ ...helper(m), errors: [failed] }));
  const reply = await createClient({ runtime }).ipInfo();
  assert.deepEqual(reply.errors, [failed]);
  assert.equal(reply.response.internetIp, "");
});

test("the runtime: Firefox's browser.runtime first, then chrome.runtime, else no native messaging", async () => {
  const saved = { browser: globalThis.browser, chrome: globalThis.chrome };
  try {
    const firefox = firefoxRuntime();
    const chromium = chromeRuntime();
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
    const error = await createClient().version().then(() => assert.fail("resolved"), (e) => e);
    assert.equal(error.cause, "no-native-messaging");
    globalThis.chrome = { runtime: {} };
    const missing = await createClient().version().then(() => assert.fail("resolved"), (e) => e);
    assert.equal(missing.cause, "no-native-messaging", "an extension without the permission has no sendNativeMessage");
  } finally {
    Object.assign(globalThis, saved);
    for (const name of ["browser", "chrome"]) if (saved[name] === undefined) delete globalThis[name];
  }
});
