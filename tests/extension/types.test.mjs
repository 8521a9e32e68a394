// The declarations (extension/tolvane-helper.d.ts) under the TypeScript
// compiler in strict mode: snippets an extension would write must compile,
// and the mistakes below must not, each with the error it deserves (so that
// a snippet broken for another reason fails here too). The compiler is the
// one tests/extension/package.json pins (scripts/setup.sh installs it).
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
  throw new Error(`no TypeScript in ${here}/node_modules: run scripts/setup.sh`);
}

const HEAD = `import { createClient, HelperError, QUERIES, causeOf } from "./tolvane-helper.js";
import type { Cause, Query, Reply, Request } from "./tolvane-helper.js";
const client = createClient();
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
  "every cause handled": `
    try {
      await client.version();
    } catch (e) {
      if (!(e instanceof HelperError)) throw e;
      const c: Cause = e.cause;
      switch (c) {
        case "not-found": case "forbidden": case "disabled": case "exited": case "communication":
        case "no-native-messaging": case "unknown-query": case "bad-reply": case "browser":
          break;
        default: {
          const none: never = c;
        }
      }
      const text: string | null = e.browserMessage;
      const fromText: Cause = causeOf("Native host has exited.");
    }`,
  "a stand-in runtime and another host": `
    const standIn = { sendNativeMessage(host: string, message: Request, callback?: (reply: unknown) => void) {
      callback?.({});
    } };
    const other = createClient({ runtime: standIn, host: "com.example.other" });
    const name: string = other.host;`,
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
  "a cause that does not exist": [`try { await client.version(); } catch (e) {
    if (e instanceof HelperError && e.cause === "timeout") {} }`, 2367],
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
