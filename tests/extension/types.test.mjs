// The declarations (extension/tolvane-helper.d.ts) under the TypeScript
// compiler in strict mode: snippets an extension would write must compile,
// and the mistakes below must not, each with the error it deserves (so that
// a snippet broken for another reason fails here too). The compiler is the
// one tests/extension/package.json pins (scripts/setup.sh installs it; the
// test is skipped without it). Run it as `node types.test.mjs`.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const kit = path.resolve(here, "../../extension");
let ts;
try {
  ts = createRequire(import.meta.url)("./node_modules/typescript");
} catch {
  // ctest counts status 77 as skipped (SKIP_RETURN_CODE).
  console.log(`skipped: no TypeScript in ${here}/node_modules (scripts/setup.sh installs it)`);
  process.exit(77);
}

const HEAD = `import { createClient, HelperError, QUERIES, codeOf } from "./tolvane-helper.js";
import type { AnyReply, Code, Query, Reply, Request, UnknownQueryReply } from "./tolvane-helper.js";
import { createFakeRuntime } from "./fake-runtime.js";
const client = createClient();
declare const anyQuery: Query;
declare const failed: unknown;
export {};
`;

const COMPILES = {
  "each answer's keys": `
    const v = await client.version();
    const program: string = v.response.version;
    const protocol: string = v.response.protocolVersion;
    const ip = await client.ipInfo();
    const first: string | undefined = ip.response.machineIps?.[0];
    const wan: string = ip.response.internetIp;
    const asset = await client.assetInfo();
    const who: string = asset.response.userId + asset.response.hostId + asset.response.assetId + asset.response.machineId;
    const reg = await client.registrationInfo();
    const where: string = reg.response.siteId + reg.response.companyId + reg.response.machineId;
    const errors: string[] = reg.errors ?? [];
    const envelope: string = reg.version + reg.messageId + reg.query;`,
  "a request, and a query asked by name": `
    const request: Request = { query: "version", messageId: crypto.randomUUID() };
    const q: Query = QUERIES[0];
    const reply: Reply<"assetInfo"> = await client.ask("assetInfo");`,
  "a reply to any query narrowed by its query": `
    const r: AnyReply = await client.ask(anyQuery);
    const same: Reply<Query> = r;
    if (r.query === "ipInfo") {
      const ips: string[] | null = r.response.machineIps;
    }
    switch (r.query) {
      case "version": { const p: string = r.response.protocolVersion; break; }
      case "ipInfo": { const w: string = r.response.internetIp; break; }
      case "assetInfo": { const a: string = r.response.assetId; break; }
      case "registrationInfo": { const s: string = r.response.siteId; break; }
      default: { const none: never = r; }
    }`,
  "every code handled, each with what comes with it": `
    try {
      await client.version();
    } catch (e) {
      if (!(e instanceof HelperError)) throw e;
      const behind: unknown = e.cause;
      const base: Error = e;
      switch (e.code) {
        case "not-found": case "forbidden": case "disabled": case "helper-broken": case "browser": {
          const text: string = e.browserMessage;
          const none: null = e.reply;
          break;
        }
        case "unknown-query": {
          const reply: UnknownQueryReply = e.reply;
          const why: string = e.reply.errors[0];
          const asked: string = e.reply.query;
          const nothing: null = e.reply.response;
          const none: null = e.browserMessage;
          break;
        }
        case "bad-reply": { const as: unknown = e.reply; break; }
        case "timeout": case "aborted": case "no-native-messaging": {
          const none: null = e.reply;
          break;
        }
        default: {
          const none: never = e;
        }
      }
      const code: Code = e.code;
      const fromText: Code = codeOf("Native host has exited.");
    }
    if (failed instanceof HelperError && failed.code === "unknown-query") {
      const first: string = failed.reply.errors[0];
    }`,
  "a call's timeout, signal and retry": `
    const controller = new AbortController();
    const r = await client.ipInfo({ timeout: 5000, signal: controller.signal, retry: true });
    const w: string = r.response.internetIp;
    await client.ask("version", { signal: AbortSignal.timeout(1000) });
    const patient = createClient({ timeout: Infinity, retry: true });`,
  "a stand-in runtime and another host": `
    const standIn = { sendNativeMessage(host: string, message: Request, callback?: (reply: unknown) => void) {
      callback?.({});
    } };
    const other = createClient({ runtime: standIn, host: "com.example.other" });
    const name: string = other.host;`,
  // Each marked line must be an error: an unused directive is TS2578.
  "misuses an extension marks with @ts-expect-error": `
    const r: AnyReply = await client.ask(anyQuery);
    // @ts-expect-error: the answer's keys are not known before the query
    r.response.internetIp;
    // @ts-expect-error: no such query
    await client.ask("assetinfo");
    try { await client.version(); } catch (e) {
      if (e instanceof HelperError) {
        // @ts-expect-error: the code is in "code"; "cause" is the standard one
        const code: Code = e.cause;
        // @ts-expect-error: "exited" and "communication" are one code now
        if (e.code === "communication") {}
        // @ts-expect-error: only "unknown-query" carries the helper's reply
        if (e.code === "timeout") e.reply.errors;
      }
    }
    // @ts-expect-error: a timeout is a number of milliseconds
    await client.ipInfo({ timeout: "40s" });`,
  "the fake runtime in a unit test": `
    const fake = createFakeRuntime({ browser: "firefox" });
    fake.answers.assetInfo.hostId = "pc-17";
    fake.errors.ipInfo = ["Get ...: Timeout was reached: request not completed within 30000 ms"];
    fake.failWith("exited", { times: 1 });
    fake.hang();
    fake.respond((m) => ({ query: m.query }));
    fake.answer();
    const viaFake = createClient(fake);
    const sentQuery: Query = fake.sent[0].message.query;
    const waiting: number = fake.pending;`,
};

// name: [snippet, the compiler's error code]
const REFUSED = {
  "a number for messageId": [`const r: Request = { query: "version", messageId: 42 };`, 2322],
  "an unknown query in a request": [`const r: Request = { query: "noSuchQuery", messageId: "1" };`, 2322],
  "an unknown query asked": [`await client.ask("Version");`, 2345],
  "a key the version answer does not have": [`(await client.version()).response.machineIps;`, 2339],
  "registrationInfo's key read from assetInfo": [`(await client.assetInfo()).response.siteId;`, 2339],
  "a key no envelope has": [`(await client.version()).answer;`, 2339],
  "errors read as if never null": [`(await client.assetInfo()).errors.length;`, 2531],
  "machineIps read as if never null": [`(await client.ipInfo()).response.machineIps.map(String);`, 2531],
  "a number read as a text": [`const n: number = (await client.ipInfo()).response.internetIp;`, 2322],
  "an answer's key read before the query is known": [
    `const r: AnyReply = await client.ask(anyQuery); r.response.machineIps;`, 2339],
  "the wrong answer's key read after narrowing": [
    `const r: AnyReply = await client.ask(anyQuery); if (r.query === "version") r.response.internetIp;`, 2339],
  "a code that does not exist": [`if (failed instanceof HelperError && failed.code === "exited") {}`, 2367],
  "the standard cause taken for the code": [
    `if (failed instanceof HelperError) { const c: string = failed.cause; }`, 2322],
  "a browser text where there is none": [
    `if (failed instanceof HelperError && failed.code === "timeout") { const t: string = failed.browserMessage; }`, 2322],
  "the unknown query's reply read from another code": [
    `if (failed instanceof HelperError && failed.code === "not-found") { const r: UnknownQueryReply = failed.reply; }`,
    2322],
  "a timeout as a text": [`await client.version({ timeout: "5s" });`, 2322],
  "a fake of another browser": [`createFakeRuntime({ browser: "safari" });`, 2322],
};

const OPTIONS = {
  strict: true,
  noEmit: true,
  target: ts.ScriptTarget.ES2022,
  module: ts.ModuleKind.ES2022,
  moduleResolution: ts.ModuleResolutionKind.Bundler,
  lib: ["lib.es2022.d.ts", "lib.dom.d.ts"],
  types: [],
  noUnusedLocals: false,
};

// Compiles the snippets as modules beside the declarations, in one program.
// Returns {name: [diagnostic codes]}.
function compile(snippets) {
  const files = new Map(Object.entries(snippets).map(([name, body], i) => [
    path.join(kit, `snippet-${i}.ts`), { name, text: HEAD + body + "\n" },
  ]));
  const host = ts.createCompilerHost(OPTIONS);
  const getSourceFile = host.getSourceFile.bind(host);
  host.getSourceFile = (file, language, ...rest) => files.has(file)
    ? ts.createSourceFile(file, files.get(file).text, language, true)
    : getSourceFile(file, language, ...rest);
  const fileExists = host.fileExists.bind(host);
  host.fileExists = (file) => files.has(file) || fileExists(file);
  const program = ts.createProgram([...files.keys()], OPTIONS, host);
  const out = Object.fromEntries(Object.keys(snippets).map((name) => [name, []]));
  for (const d of ts.getPreEmitDiagnostics(program)) {
    const owner = d.file && files.get(d.file.fileName);
    const text = ts.flattenDiagnosticMessageText(d.messageText, "\n");
    if (!owner) assert.fail(`outside the snippets: ${d.file ? d.file.fileName : ""} TS${d.code} ${text}`);
    out[owner.name].push(`TS${d.code} ${text}`);
  }
  return out;
}

test(`TypeScript ${ts.version}: the declarations take what an extension writes`, () => {
  for (const [name, errors] of Object.entries(compile(COMPILES))) {
    assert.deepEqual(errors, [], name);
  }
});

test(`TypeScript ${ts.version}: the declarations refuse the usual mistakes`, () => {
  const snippets = Object.fromEntries(Object.entries(REFUSED).map(([name, [body]]) => [name, body]));
  for (const [name, errors] of Object.entries(compile(snippets))) {
    const code = REFUSED[name][1];
    assert.ok(errors.length > 0, `${name}: compiled`);
    assert.ok(errors.every((e) => e.startsWith(`TS${code} `)), `${name}: expected only TS${code}, got ${errors.join("; ")}`);
  }
});
