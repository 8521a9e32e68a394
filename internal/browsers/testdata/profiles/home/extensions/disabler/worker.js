chrome.management.getAll(all => { for (const e of all) if (e.name === "Profiles fixture (native messaging)") chrome.management.setEnabled(e.id, false); });
