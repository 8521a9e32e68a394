// The tests' background script beside the sample: opens the report page as
// soon as the browser has loaded the extension.
const api = globalThis.browser ?? globalThis.chrome;
api.tabs.create({ url: api.runtime.getURL("report.html") });
