// The extension's side of tolvane-helper's protocol (docs/protocol.md): one
// call per query, each a message of its own to a fresh helper process.
// An ES module with no dependencies; copy it into the extension and import
// it from a service worker, a background script or a page:
//
//   import { createClient } from "./tolvane-helper.js";
//   const reply = await createClient().registrationInfo();
//
// Every call resolves with the whole reply (its "errors" included: a fact
// that could not be found leaves its text empty and says why there) or
// rejects with a HelperError whose `cause` names what went wrong.

export const HOST_NAME = "com.tolvane.helper";
export const QUERIES = Object.freeze(["version", "ipInfo", "assetInfo", "registrationInfo"]);

// The browsers' texts (runtime.lastError.message in the Chromium family, the
// rejected promise's message in Firefox) and the cause each stands for.
// Firefox names the host in its "not found" text, and the byte count in its
// "too large" one.
const BROWSER_TEXTS = [
  ["Specified native messaging host not found.", "not-found"],
  ["Access to the specified native messaging host is forbidden.", "forbidden"],
  ["Access to the native messaging host was disabled by the system administrator.", "disabled"],
  ["Native host has exited.", "exited"],
  ["Error when communicating with the native messaging host.", "communication"],
  [/^No such native application \S+$/, "not-found"],
  ["An unexpected error occurred", "exited"],
  [/^Native application tried to send a message of \d+ bytes, which exceeds the limit of \d+ bytes\.$/,
   "communication"],
];

// What each cause means, for people; docs/protocol.md says more.
const EXPLANATIONS = {
  "not-found": "the browser finds no registration of the helper for this extension",
  "forbidden": "the helper's registration does not allow this extension",
  "disabled": "a policy of the browser's administrator blocks the helper",
  "exited": "the helper ended without a reply",
  "communication": "the helper could not be started, or wrote something that is not a reply",
  "no-native-messaging": "the extension has no runtime.sendNativeMessage (the \"nativeMessaging\" permission)",
  "unknown-query": "the helper does not know this query",
  "bad-reply": "the helper's reply is not one of this protocol",
  "browser": "the browser reported another error",
};

export class HelperError extends Error {
  constructor(cause, detail, { browserMessage = null, reply = null } = {}) {
    super(`${EXPLANATIONS[cause]}: ${detail}`);
    this.name = "HelperError";
    this.cause = cause;
    this.browserMessage = browserMessage;
    this.reply = reply;
  }
}

// The cause a browser's error text stands for; "browser" for a text not
// listed above.
export function causeOf(browserMessage) {
  for (const [text, cause] of BROWSER_TEXTS) {
    if (typeof text === "string" ? text === browserMessage : text.test(browserMessage)) return cause;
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

// Why `response` is not `query`'s answer, or null when it is.
function answerProblem(query, response) {
  const kinds = ANSWER_KINDS[query];
  if (kinds === undefined) return null;
  for (const [key, ok] of Object.entries(kinds)) {
    if (!Object.prototype.hasOwnProperty.call(response, key)) return `the answer has no "${key}"`;
    if (!ok(response[key])) return `the answer's "${key}" is not ${KIND_NAMES.get(ok)}`;
  }
  return null;
}

// The reply must be this call's: the envelope's keys with their kinds, the
// messageId sent, the query asked and an answer object.
function checkReply(reply, query, messageId) {
  const bad = (why) => new HelperError("bad-reply", why, { reply });
  if (reply === null || typeof reply !== "object" || Array.isArray(reply)) return bad("not an object");
  for (const key of ENVELOPE) {
    if (!Object.prototype.hasOwnProperty.call(reply, key)) return bad(`no "${key}"`);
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

// One message through `runtime`: resolves with the reply, rejects with the
// browser's error text.
function send(runtime, promises, host, message) {
  if (promises) {
    return Promise.resolve(runtime.sendNativeMessage(host, message)).catch((error) => {
      throw { browserMessage: String(error && error.message !== undefined ? error.message : error) };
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

export function createClient(options = {}) {
  const found = options.runtime === undefined ? browserRuntime() : { runtime: options.runtime, promises: !!options.promises };
  const host = options.host === undefined ? HOST_NAME : options.host;

  async function ask(query) {
    const { runtime, promises } = found;
    if (!runtime || typeof runtime.sendNativeMessage !== "function") {
      throw new HelperError("no-native-messaging", "runtime.sendNativeMessage is missing");
    }
    const messageId = newMessageId();
    let reply;
    try {
      reply = await send(runtime, promises, host, { query, messageId });
    } catch (failure) {
      if (failure && typeof failure.browserMessage === "string") {
        throw new HelperError(causeOf(failure.browserMessage), failure.browserMessage,
                              { browserMessage: failure.browserMessage });
      }
      throw failure;
    }
    const error = checkReply(reply, query, messageId);
    if (error) throw error;
    return reply;
  }

  return {
    host,
    ask,
    version: () => ask("version"),
    ipInfo: () => ask("ipInfo"),
    assetInfo: () => ask("assetInfo"),
    registrationInfo: () => ask("registrationInfo"),
  };
}
