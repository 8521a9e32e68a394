// Types of tolvane-helper.js: the protocol's messages (docs/protocol.md) and
// the client. Protocol 0.1.0.

/** The name the helper is registered under with every browser. */
export declare const HOST_NAME: "com.tolvane.helper";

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
  machineIps: string[] | null;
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

/** The helper's reply to one query. */
export interface Reply<Q extends Query> {
  /** The protocol's version, "0.1.0". */
  version: string;
  messageId: string;
  query: Q;
  response: Answers[Q];
  /** null when every fact was found, else one text per failure; never an empty list. */
  errors: [string, ...string[]] | null;
}

/** Why a call failed. */
export type Cause =
  | "not-found"
  | "forbidden"
  | "disabled"
  | "exited"
  | "communication"
  | "no-native-messaging"
  | "unknown-query"
  | "bad-reply"
  | "browser";

export declare class HelperError extends Error {
  readonly name: "HelperError";
  readonly cause: Cause;
  /** The browser's own text, for the causes that come from it. */
  readonly browserMessage: string | null;
  /** The reply, for "unknown-query" and "bad-reply". */
  readonly reply: unknown;
}

/** The cause a browser's error text stands for; "browser" for any other text. */
export declare function causeOf(browserMessage: string): Cause;

/** The part of the browser's runtime that the client uses. */
export interface NativeMessagingRuntime {
  sendNativeMessage(host: string, message: Request, callback?: (reply: unknown) => void): unknown;
  lastError?: { message?: string } | null;
}

export interface ClientOptions {
  /** Default: Firefox's browser.runtime, else chrome.runtime. */
  runtime?: NativeMessagingRuntime;
  /** Whether `runtime` returns promises (browser.runtime) rather than calling back (chrome.runtime). */
  promises?: boolean;
  /** Default: HOST_NAME. */
  host?: string;
}

export interface Client {
  readonly host: string;
  ask<Q extends Query>(query: Q): Promise<Reply<Q>>;
  version(): Promise<Reply<"version">>;
  ipInfo(): Promise<Reply<"ipInfo">>;
  assetInfo(): Promise<Reply<"assetInfo">>;
  registrationInfo(): Promise<Reply<"registrationInfo">>;
}

export declare function createClient(options?: ClientOptions): Client;
