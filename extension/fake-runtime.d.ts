// Types of fake-runtime.js: a stand-in for the browser's native messaging,
// for an extension's own unit tests.
import type { Answers, NativeMessagingRuntime, Query, Request } from "./tolvane-helper.js";

/** Answers as a helper gives them, with documentation addresses and made-up identifiers. */
export declare function sampleAnswers(): Answers;

/** The failures a browser has texts for: Chromium's "not-found", "forbidden", "disabled", "exited", "communication"; Firefox's "not-found", "exited", "too-large". */
export declare function failuresOf(browser: "chromium" | "firefox"): string[];

/** For how many of the next calls a behaviour holds (default: all); then the fake answers again. */
export interface FakeTimes {
  times?: number;
}

export interface FakeRuntime {
  readonly browser: "chromium" | "firefox";
  /** true for Firefox: pass the fake to createClient() as it is. */
  readonly promises: boolean;
  readonly runtime: NativeMessagingRuntime;
  /** Every message sent, in order. */
  readonly sent: { host: string; message: Request }[];
  /** What the next calls answer, per query; change them freely. */
  answers: Answers;
  /** Texts to give in "errors", per query. */
  errors: Partial<Record<Query, string[]>>;
  /** How many calls have not been answered (after hang()). */
  readonly pending: number;
  /** Answer as the helper does (the default). */
  answer(): void;
  /** Fail the next calls with this browser's text for a failure of failuresOf(browser), or with the text given. */
  failWith(failure: string, options?: FakeTimes): void;
  /** Leave the next calls unanswered. */
  hang(options?: FakeTimes): void;
  /** Give the next calls whatever `reply` returns, as it is (for replies that are not the protocol's). */
  respond(reply: (message: Request) => unknown, options?: FakeTimes): void;
}

/** A fake of one browser's native messaging ("chromium" calls back with lastError, "firefox" returns promises) for the host `host` (default: HOST_NAME). */
export declare function createFakeRuntime(options?: { browser?: "chromium" | "firefox"; host?: string }): FakeRuntime;
