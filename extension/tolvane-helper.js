// The extension's side of tolvane-helper's protocol (docs/protocol.md): one
// call per query, each a message of its own to a fresh helper process.
// An ES module with no dependencies, published as the npm package
// tolvane-helper-client; import it from a service worker, a background
// script or a page:
//
//   import { createClient } from "tolvane-helper-client";
//   const reply = await createClient().registrationInfo();
//
// Every call resolves with the whole reply (its "errors" included: a fact
// that could not be found leaves its text empty and says why there) or
// rejects with a HelperError whose `code` names what went wrong. No call
// stays pending for ever: each has a timeout, and may be given an
// AbortSignal.

export const HOST_NAME = "com.tolvane.helper";
export const QUERIES = Object.freeze(["version", "ipInfo", "assetInfo", "registrationInfo"]);
// The protocol this module speaks.
export const PROTOCOL_VERSION = "0.1.0";

// The longest the helper itself takes: "ipInfo"'s request has 30 s, and on
// Linux the companion that makes it is ended 5 s after that. A call waits a
// little longer before it gives up with "timeout".
export const DEFAULT_TIMEOUT_MS = 40000;

// The browsers' texts (runtime.lastError.message in the Chromium family, the
// rejected promise's message in Firefox) and the code each stands for.
// `failure` names the text for the fake runtime (fake-runtime.js), and
// `example` is the text as the browser writes it: Firefox names the host
// in its "not found" text and the byte count in its "too large" one. A
// missing or broken configuration, a helper that cannot start and one that
// ends without a reply give either "helper-broken" text of a browser, by
// timing; the code is the same for both.
export const BROWSER_TEXTS = Object.freeze([
  ["chromium", "not-found", "Specified native messaging host not found."],
  ["chromium", "forbidden", "Access to the specified native messaging host is forbidden."],
  ["chromium", "disabled", "Access to the native messaging host was disabled by the system administrator."],
  ["chromium", "exited", "Native host has exited.", "helper-broken"],
  ["chromium", "communication", "Error when communicating with the native messaging host.", "helper-broken"],
  ["firefox", "not-found", "No such native application com.tolvane.helper", "not-found",
   /^No such native application \S+$/],
  ["firefox", "exited", "An unexpected error occurred", "helper-broken"],
  ["firefox", "too-large",
   "Native application tried to send a message of 926036018 bytes, which exceeds the limit of 1048576 bytes.",
   "helper-broken",
   /^Native application tried to send a message of \d+ bytes, which exceeds the limit of \d+ bytes\.$/],
].map(([browser, failure, example, code = failure, pattern = null]) =>
  Object.freeze({ browser, failure, example, code, pattern })));

// The codes a single retry can help with, when a call asks for one: a
// helper process that was ended, or replaced during an upgrade, and a
// network that did not answer in time. The others come back the same
// however often the call is made.
export const RETRIED_CODES = Object.freeze(["helper-broken", "timeout"]);

// What each code means, for people; docs/protocol.md says more.
const EXPLANATIONS = {
  "not-found": "the browser finds no registration of the helper for this extension",
  "forbidden": "the helper's registration does not allow this extension",
  "disabled": "a policy of the browser's administrator blocks the helper",
  "helper-broken": "the helper could not start or ended without a reply (its configuration missing or broken, " +
    "the program not executable)",
  "no-native-messaging": "the extension has no runtime.sendNativeMessage (the \"nativeMessaging\" permission)",
  "unknown-query": "the helper does not know this query",
  "bad-reply": "the helper's reply is not one of this protocol",
  "timeout": "no reply in time",
  "aborted": "the call was aborted",
  "browser": "the browser reported another error",
};

// `code` names what went wrong; the standard `cause`, when set, is the
// error behind it (the browser's Error in Firefox, the abort's reason).
export class HelperError extends Error {
  constructor(code, detail, { browserMessage = null, reply = null, cause } = {}) {
    super(`${EXPLANATIONS[code] || code}: ${detail}`, cause === undefined ? undefined : { cause });
    this.name = "HelperError";
    this.code = code;
    this.browserMessage = browserMessage;
    this.reply = reply;
  }
}

// The code a browser's error text stands for; "browser" for a text not
// listed above.
export function codeOf(browserMessage) {
  for (const { example, pattern, code } of BROWSER_TEXTS) {
    if (pattern ? pattern.test(browserMessage) : example === browserMessage) return code;
  }
  return "browser";
}

let counter = 0;
function newMessageId() {
  counter += 1;
  const unique = globalThis.crypto && typeof globalThis.crypto.randomUUID === "function"
    ? globalThis.crypto.randomUUID()
    : `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
  return `${unique}-${counter}`;
}

const ENVELOPE = ["version", "messageId", "query", "response", "errors"];

// Each answer's keys and their kinds, as extension/schema/reply.schema.json
// has them: every key present, of its kind. Keys not listed are let through
// (a newer helper of the same major version may add some).
const TEXT = (v) => typeof v === "string";
const TEXTS_OR_NULL = (v) => v === null || (Array.isArray(v) && v.length > 0 && v.every(TEXT));
const ANSWER_KINDS = {
  version: { version: TEXT, protocolVersion: TEXT },
  ipInfo: { machineIps: TEXTS_OR_NULL, internetIp: TEXT },
  assetInfo: { hostId: TEXT, userId: TEXT, assetId: TEXT, machineId: TEXT },
  registrationInfo: { siteId: TEXT, companyId: TEXT, hostId: TEXT, userId: TEXT, assetId: TEXT, machineId: TEXT },
};
const KIND_NAMES = new Map([[TEXT, "a text"], [TEXTS_OR_NULL, "null or a non-empty list of texts"]]);
const has = (object, key) => Object.prototype.hasOwnProperty.call(object, key);

// Why `response` is not `query`'s answer, or null when it is.
function answerProblem(query, response) {
  const kinds = ANSWER_KINDS[query];
  if (kinds === undefined) return null;
  for (const [key, ok] of Object.entries(kinds)) {
    if (!has(response, key)) return `the answer has no "${key}"`;
    if (!ok(response[key])) return `the answer's "${key}" is not ${KIND_NAMES.get(ok)}`;
  }
  return null;
}

// The reply must be this call's: the envelope's keys with their kinds, the
// messageId sent, the query asked and its answer.
function checkReply(reply, query, messageId) {
  const bad = (why) => new HelperError("bad-reply", why, { reply });
  if (reply === null || typeof reply !== "object" || Array.isArray(reply)) return bad("not an object");
  for (const key of ENVELOPE) {
    if (!has(reply, key)) return bad(`no "${key}"`);
  }
  for (const key of ["version", "messageId", "query"]) {
    if (typeof reply[key] !== "string") return bad(`"${key}" is not a text`);
  }
  const errors = reply.errors;
  if (!TEXTS_OR_NULL(errors)) {
    return bad('"errors" is neither null nor a list of texts');
  }
  if (reply.messageId !== messageId) return bad(`messageId "${reply.messageId}" is not the one sent, "${messageId}"`);
  if (reply.query !== query) return bad(`query "${reply.query}" is not the one asked, "${query}"`);
  if (reply.response === null) {
    const unknown = (errors || []).find((e) => e.startsWith("unknown query: "));
    if (unknown !== undefined) return new HelperError("unknown-query", unknown, { reply });
    return bad('"response" is null');
  }
  if (typeof reply.response !== "object" || Array.isArray(reply.response)) return bad('"response" is not an object');
  const problem = answerProblem(query, reply.response);
  return problem === null ? null : bad(problem);
}

// Where the browser's native messaging lives: Firefox's promise-based
// `browser.runtime`, else the Chromium family's `chrome.runtime` with its
// callback and lastError.
function browserRuntime() {
  if (globalThis.browser && globalThis.browser.runtime) return { runtime: globalThis.browser.runtime, promises: true };
  if (globalThis.chrome && globalThis.chrome.runtime) return { runtime: globalThis.chrome.runtime, promises: false };
  return { runtime: undefined, promises: false };
}

// One message through `runtime`: resolves with the reply, rejects with
// {browserMessage, error} for the browser's error.
function send(runtime, promises, host, message) {
  if (promises) {
    return Promise.resolve(runtime.sendNativeMessage(host, message)).catch((error) => {
      throw { browserMessage: String(error && error.message !== undefined ? error.message : error), error };
    });
  }
  return new Promise((resolve, reject) => {
    runtime.sendNativeMessage(host, message, (reply) => {
      // lastError exists only inside this callback.
      const lastError = runtime.lastError;
      if (lastError) reject({ browserMessage: String(lastError.message) });
      else resolve(reply);
    });
  });
}

function checkTimeout(timeout) {
  if (timeout === Infinity || (Number.isFinite(timeout) && timeout > 0)) return timeout;
  throw new TypeError(`timeout must be a number of milliseconds above 0, or Infinity: ${timeout}`);
}

function abortError(signal) {
  return new HelperError("aborted", "the signal was aborted", { cause: signal.reason });
}

// `call` raced against the timeout and the signal: the first to end decides.
// The browser's call itself cannot be taken back; a reply that comes later
// is dropped.
function bounded(call, timeout, signal) {
  return new Promise((resolve, reject) => {
    let timer;
    const onAbort = () => finish(reject, abortError(signal));
    function finish(settle, value) {
      clearTimeout(timer);
      if (signal) signal.removeEventListener("abort", onAbort);
      settle(value);
    }
    if (timeout !== Infinity) {
      timer = setTimeout(() => finish(reject, new HelperError("timeout", `no reply within ${timeout} ms`)), timeout);
    }
    if (signal) signal.addEventListener("abort", onAbort, { once: true });
    call.then((value) => finish(resolve, value), (error) => finish(reject, error));
  });
}

export function createClient(options = {}) {
  const found = options.runtime === undefined ? browserRuntime() : { runtime: options.runtime, promises: !!options.promises };
  const host = options.host === undefined ? HOST_NAME : options.host;
  const defaults = {
    timeout: checkTimeout(options.timeout === undefined ? DEFAULT_TIMEOUT_MS : options.timeout),
    retry: !!options.retry,
  };

  async function once(query, timeout, signal) {
    const { runtime, promises } = found;
    if (!runtime || typeof runtime.sendNativeMessage !== "function") {
      throw new HelperError("no-native-messaging", "runtime.sendNativeMessage is missing");
    }
    if (signal && signal.aborted) throw abortError(signal);
    const messageId = newMessageId();
    let reply;
    try {
      reply = await bounded(send(runtime, promises, host, { query, messageId }), timeout, signal);
    } catch (failure) {
      if (failure && typeof failure.browserMessage === "string") {
        throw new HelperError(codeOf(failure.browserMessage), failure.browserMessage,
                              { browserMessage: failure.browserMessage, cause: failure.error });
      }
      throw failure;
    }
    const error = checkReply(reply, query, messageId);
    if (error) throw error;
    return reply;
  }

  async function ask(query, callOptions = {}) {
    const timeout = callOptions.timeout === undefined ? defaults.timeout : checkTimeout(callOptions.timeout);
    const retry = callOptions.retry === undefined ? defaults.retry : !!callOptions.retry;
    const signal = callOptions.signal;
    try {
      return await once(query, timeout, signal);
    } catch (error) {
      if (!retry || !(error instanceof HelperError) || !RETRIED_CODES.includes(error.code)) throw error;
      return once(query, timeout, signal);
    }
  }

  return {
    host,
    ask,
    version: (callOptions) => ask("version", callOptions),
    ipInfo: (callOptions) => ask("ipInfo", callOptions),
    assetInfo: (callOptions) => ask("assetInfo", callOptions),
    registrationInfo: (callOptions) => ask("registrationInfo", callOptions),
  };
}
