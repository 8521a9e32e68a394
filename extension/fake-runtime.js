// A stand-in for the browser's native messaging, for an extension's own unit
// tests (Node, a test page, any runner): it answers like the helper, fails
// with the texts a real Chromium or Firefox gives, or never answers.
//
//   import { createClient } from "tolvane-helper-client";
//   import { createFakeRuntime } from "tolvane-helper-client/fake";
//   const fake = createFakeRuntime({ browser: "firefox" });
//   const client = createClient(fake);          // fake.runtime, fake.promises
//   fake.answers.assetInfo.hostId = "pc-17";     // what the next calls answer
//   fake.failWith("exited");                     // Firefox's "An unexpected error occurred"
//   fake.hang();                                 // calls stay unanswered
//   fake.answer();                               // answers again
//   fake.failWith("exited", { times: 1 });       // the next call only, then answers
//
// failWith, hang and respond take { times: N }: they hold for the next N
// calls, then the fake answers again.
import { BROWSER_TEXTS, HOST_NAME, PROTOCOL_VERSION } from "./tolvane-helper.js";

// Answers as a helper gives them, with documentation addresses and made-up
// identifiers.
export function sampleAnswers() {
  return {
    version: { version: "v1.2.7", protocolVersion: PROTOCOL_VERSION },
    ipInfo: { machineIps: ["127.0.0.1/8", "::1/128", "192.0.2.2/24"], internetIp: "203.0.113.7" },
    assetInfo: { hostId: "vm", userId: "user", assetId: "3d1219c7c4c5404aaa1f6d2a48adfda4",
                 machineId: "23ae8f6a-3cfd-4d9c-ba5c-bc9cd2738826" },
    registrationInfo: { siteId: "hq-berlin", companyId: "acme", hostId: "vm", userId: "user",
                        assetId: "3d1219c7c4c5404aaa1f6d2a48adfda4", machineId: "23ae8f6a-3cfd-4d9c-ba5c-bc9cd2738826" },
  };
}

// The failures `browser` has texts for ("not-found", "exited", ...).
export function failuresOf(browser) {
  return BROWSER_TEXTS.filter((t) => t.browser === browser).map((t) => t.failure);
}

// The helper's reply to `message` with `answers` and `errors` (query: a list
// of texts, or absent).
function helperReply(message, answers, errors) {
  const query = typeof message.query === "string" ? message.query : "";
  const known = Object.prototype.hasOwnProperty.call(answers, query);
  return {
    version: PROTOCOL_VERSION,
    messageId: typeof message.messageId === "string" ? message.messageId : "",
    query,
    response: known ? structuredClone(answers[query]) : null,
    errors: known ? (errors[query] && errors[query].length ? [...errors[query]] : null) : [`unknown query: '${query}'`],
  };
}

export function createFakeRuntime({ browser = "chromium", host = HOST_NAME } = {}) {
  if (!["chromium", "firefox"].includes(browser)) throw new TypeError(`browser must be "chromium" or "firefox": ${browser}`);
  const fake = {
    browser,
    promises: browser === "firefox",
    // Every message sent, in order: {host, message}.
    sent: [],
    // What the next calls answer, per query; change them freely.
    answers: sampleAnswers(),
    // Texts to give in "errors", per query.
    errors: {},
    // How many calls have not been answered yet (hang()).
    pending: 0,
    runtime: null,
    // Answers as the helper does (the default).
    answer() {
      behaviour = ANSWER;
    },
    // Fails the next calls with this browser's text for `failure` (one of
    // failuresOf(browser)), or with `failure` itself as the text.
    failWith(failure, { times = Infinity } = {}) {
      behaviour = { kind: "fail", text: textOf(failure, host) ?? String(failure), times };
    },
    // The next calls are never answered.
    hang({ times = Infinity } = {}) {
      behaviour = { kind: "hang", times };
    },
    // The next calls get what `reply(message)` returns, as it is.
    respond(reply, { times = Infinity } = {}) {
      behaviour = { kind: "respond", reply, times };
    },
  };
  const ANSWER = { kind: "answer", times: Infinity };
  let behaviour = ANSWER;

  // This browser's text for `failure` about the host `name`, or null.
  function textOf(failure, name) {
    const known = BROWSER_TEXTS.find((t) => t.browser === browser && t.failure === failure);
    return known ? known.example.replace(HOST_NAME, name) : null;
  }

  // What the browser hands the extension for `message`: {reply} or {text}.
  function outcome(to, message) {
    if (to !== host) return { text: textOf("not-found", to) };
    const now = behaviour;
    now.times -= 1;
    if (now.times <= 0) behaviour = ANSWER;
    switch (now.kind) {
      case "fail": return { text: now.text };
      case "respond": return { reply: now.reply(message) };
      case "hang": return null;
      default: return { reply: helperReply(message, fake.answers, fake.errors) };
    }
  }

  if (fake.promises) {
    fake.runtime = {
      sendNativeMessage(to, message) {
        fake.sent.push({ host: to, message });
        const result = outcome(to, message);
        if (result === null) {
          fake.pending += 1;
          return new Promise(() => {});
        }
        return result.text !== undefined ? Promise.reject(new Error(result.text)) : Promise.resolve(result.reply);
      },
    };
  } else {
    const runtime = {
      lastError: undefined,
      sendNativeMessage(to, message, callback) {
        fake.sent.push({ host: to, message });
        const result = outcome(to, message);
        if (result === null) {
          fake.pending += 1;
          return;
        }
        // As the browser does: later, and lastError set during the callback only.
        setTimeout(() => {
          if (result.text !== undefined) {
            runtime.lastError = { message: result.text };
            try {
              callback(undefined);
            } finally {
              runtime.lastError = undefined;
            }
          } else {
            callback(result.reply);
          }
        }, 0);
      },
    };
    fake.runtime = runtime;
  }
  return fake;
}
