// Types of tolvane-helper.js: the protocol's messages (docs/protocol.md) and
// the client. Protocol 0.1.0.

/** The name the helper is registered under with every browser. */
export declare const HOST_NAME: "com.tolvane.helper";

/** The protocol this module speaks. */
export declare const PROTOCOL_VERSION: "0.1.0";

/** How long a call waits for its reply by default, in milliseconds: a little above the helper's longest deadline. */
export declare const DEFAULT_TIMEOUT_MS: 40000;

/** The queries the helper answers. */
export type Query = "version" | "ipInfo" | "assetInfo" | "registrationInfo";
export declare const QUERIES: readonly Query[];

/** What an extension sends: both members texts (or null), nothing else counts. */
export interface Request {
  query: Query;
  messageId: string;
}

export interface VersionAnswer {
  /** The program's version, "v1.2.7". */
  version: string;
  /** The protocol's version, the same as the envelope's "version". */
  protocolVersion: string;
}

export interface IpInfoAnswer {
  /** Every adapter's address with its prefix length ("127.0.0.1/8", "fe80::1/64"); null when there is none. */
  machineIps: [string, ...string[]] | null;
  /** The internet-facing address; "" when the IP-echo service could not be asked (see "errors"). */
  internetIp: string;
}

export interface AssetInfoAnswer {
  /** The host name, without a domain. */
  hostId: string;
  /** Windows "DOMAIN\\user", Linux "user". */
  userId: string;
  /** Windows the machine GUID, Linux the 32 hexadecimal digits of /etc/machine-id. */
  assetId: string;
  /** The machine identifier of the helper's configuration. */
  machineId: string;
}

export interface RegistrationInfoAnswer extends AssetInfoAnswer {
  siteId: string;
  companyId: string;
}

export interface Answers {
  version: VersionAnswer;
  ipInfo: IpInfoAnswer;
  assetInfo: AssetInfoAnswer;
  registrationInfo: RegistrationInfoAnswer;
}

/** "errors": null when every fact was found, else one text per failure; never an empty list. */
export type Errors = [string, ...string[]] | null;

/**
 * The helper's reply to one query. For a union of queries it is the union of
 * their replies, told apart by `query`: `Reply<Query>` is `AnyReply`.
 */
export type Reply<Q extends Query = Query> = Q extends Query
  ? {
      /** The protocol's version, "0.1.0". */
      version: string;
      messageId: string;
      query: Q;
      response: Answers[Q];
      errors: Errors;
    }
  : never;

/** The reply to any of the four queries; `if (r.query === "ipInfo")` narrows it. */
export type AnyReply = Reply<Query>;

/** The reply of a helper that does not know the query (an older helper): no answer, and why in "errors". */
export interface UnknownQueryReply {
  version: string;
  messageId: string;
  query: string;
  response: null;
  errors: [string, ...string[]];
}

/** The codes that come from the browser's own error text. */
export type BrowserCode = "not-found" | "forbidden" | "disabled" | "helper-broken" | "browser";

/** Why a call failed: HelperError's `code`. */
export type Code = BrowserCode | "no-native-messaging" | "unknown-query" | "bad-reply" | "timeout" | "aborted";

/** The codes a call with `retry` asks once more for. */
export type RetriedCode = "helper-broken" | "timeout";
export declare const RETRIED_CODES: readonly RetriedCode[];

/** A HelperError of one code, with what comes with that code. */
export interface HelperErrorOf<C extends Code> extends Error {
  readonly name: "HelperError";
  readonly code: C;
  /** The browser's own text, for the codes that come from it; else null. */
  readonly browserMessage: C extends BrowserCode ? string : null;
  /** The reply for "unknown-query" and, as it came, for "bad-reply"; else null. */
  readonly reply: C extends "unknown-query" ? UnknownQueryReply : C extends "bad-reply" ? unknown : null;
}

/** A failed call; `e.code` narrows it (the standard `cause` is the error behind it, when there is one). */
export type HelperError = { [C in Code]: HelperErrorOf<C> }[Code];
export declare const HelperError: {
  new (code: Code, detail: string, options?: { browserMessage?: string | null; reply?: unknown; cause?: unknown }): HelperError;
  readonly prototype: HelperError;
};

/** One of the browsers' error texts and the code it stands for. */
export interface BrowserText {
  readonly browser: "chromium" | "firefox";
  /** Its name for the fake runtime's failWith(). */
  readonly failure: string;
  /** The text as the browser writes it (Firefox's with the helper's name, or a byte count, in it). */
  readonly example: string;
  readonly code: BrowserCode;
  /** For the texts that vary, what every one of them matches. */
  readonly pattern: RegExp | null;
}
export declare const BROWSER_TEXTS: readonly BrowserText[];

/** The code a browser's error text stands for; "browser" for any other text. */
export declare function codeOf(browserMessage: string): BrowserCode;

/** The part of the browser's runtime that the client uses. */
export interface NativeMessagingRuntime {
  sendNativeMessage(host: string, message: Request, callback?: (reply: unknown) => void): unknown;
  lastError?: { message?: string } | null;
}

export interface CallOptions {
  /** Milliseconds to wait for each reply, then "timeout"; Infinity for no limit. Default: the client's. */
  timeout?: number;
  /** Ends the call with "aborted" when it is aborted. */
  signal?: AbortSignal;
  /** Ask once more when the first call fails with one of RETRIED_CODES. Default: the client's. */
  retry?: boolean;
}

export interface ClientOptions {
  /** Default: Firefox's browser.runtime, else chrome.runtime. */
  runtime?: NativeMessagingRuntime;
  /** Whether `runtime` returns promises (browser.runtime) rather than calling back (chrome.runtime). */
  promises?: boolean;
  /** Default: HOST_NAME. */
  host?: string;
  /** Every call's timeout unless it gives its own. Default: DEFAULT_TIMEOUT_MS. */
  timeout?: number;
  /** Every call's retry unless it gives its own. Default: false. */
  retry?: boolean;
}

export interface Client {
  readonly host: string;
  ask<Q extends Query>(query: Q, options?: CallOptions): Promise<Reply<Q>>;
  version(options?: CallOptions): Promise<Reply<"version">>;
  ipInfo(options?: CallOptions): Promise<Reply<"ipInfo">>;
  assetInfo(options?: CallOptions): Promise<Reply<"assetInfo">>;
  registrationInfo(options?: CallOptions): Promise<Reply<"registrationInfo">>;
}

export declare function createClient(options?: ClientOptions): Client;
