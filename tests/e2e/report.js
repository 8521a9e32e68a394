// The end-to-end tests' page, copied beside the sample extension: it shows
// the answers with the sample's own code, and posts each result, as the
// browser delivered it and as the page rendered it, to the loopback server
// that e2e-settings.json names.
import { createClient } from "./tolvane-helper.js";
import { showAnswers } from "./answers.js";

const settings = await (await fetch("e2e-settings.json")).json();

function report(name, payload) {
  return fetch(`http://127.0.0.1:${settings.port}/${settings.prefix}${name}`,
               { method: "POST", body: JSON.stringify(payload) });
}

function outcome(reply, error, rendered) {
  const delivered = error ? error.reply ?? null : reply;
  return {
    code: error ? error.code ?? String(error) : null,
    browserMessage: error ? error.browserMessage ?? null : null,
    reply: delivered,
    bytes: delivered === null ? 0 : new TextEncoder().encode(JSON.stringify(delivered)).length,
    rendered,
  };
}

// The ID the browser gave the extension: Chromium's from the manifest's key.
await report("started", { id: (globalThis.browser ?? globalThis.chrome).runtime.id });
const root = document.getElementById("answers");
const asked = showAnswers(root).then((results) => Promise.all(results.map(({ query, reply, error }) =>
  report(query, outcome(reply, error, root.querySelector(`[data-query="${query}"]`).textContent)))));
// A query this helper does not know, and a host nobody registered.
const extra = [
  ["unknown", createClient().ask("noSuchQuery")],
  ["absent", createClient({ host: settings.absent }).version()],
].map(([name, call]) => call.then((reply) => report(name, outcome(reply, null, null)),
                                  (error) => report(name, outcome(null, error, null))));
await Promise.all([asked, ...extra]);
