// The sample's work: ask each query through the client module and show the
// answer, the errors that came with it, or why there is none.
import { QUERIES, createClient } from "./tolvane-helper.js";

// Asks every query (each a helper process of its own, all at once) and
// fills `root` with one section per query as its reply arrives. Resolves
// with [{query, reply, error}] in QUERIES' order; `error` is the
// HelperError of a failed call.
export async function showAnswers(root, client = createClient()) {
  return Promise.all(QUERIES.map(async (query) => {
    const section = root.ownerDocument.createElement("section");
    section.dataset.query = query;
    section.dataset.state = "asking";
    section.append(heading(section, query), text(section, "p", "asking..."));
    root.append(section);
    let result;
    try {
      result = { query, reply: await client.ask(query), error: null };
    } catch (error) {
      result = { query, reply: null, error };
    }
    render(section, result);
    return result;
  }));
}

function render(section, { query, reply, error }) {
  section.replaceChildren(heading(section, query));
  if (error) {
    section.dataset.state = "failed";
    // error.code names the case (docs/protocol.md); the message says it in words.
    section.append(text(section, "p", `${error.code}: ${error.message}`, "error"));
    return;
  }
  section.dataset.state = reply.errors ? "partial" : "answered";
  const table = section.ownerDocument.createElement("table");
  for (const [key, value] of Object.entries(reply.response)) {
    const row = table.insertRow();
    row.append(text(section, "th", key),
               text(section, "td", Array.isArray(value) ? value.join(", ") : value === null ? "(none)" : value));
  }
  section.append(table);
  for (const message of reply.errors || []) section.append(text(section, "p", message, "error"));
  section.append(text(section, "pre", JSON.stringify(reply)));
}

function heading(section, query) {
  return text(section, "h2", query);
}

function text(section, tag, content, className) {
  const element = section.ownerDocument.createElement(tag);
  element.textContent = content;
  if (className) element.className = className;
  return element;
}
