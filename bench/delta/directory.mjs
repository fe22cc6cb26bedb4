// Writes the documents of the delta benchmark into a folder: a session directory of 4,000 chats (about
// 2 MB, as the relay publishes it) and, for each scenario, the directory after one kind of change.
//
//   node directory.mjs FOLDER
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const kEntries = 4000;

// A small fixed generator, so that every run diffs the same documents.
function generator(seed) {
  let state = seed >>> 0;
  return () => {  // mulberry32
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return (t ^ (t >>> 14)) >>> 0;
  };
}

const next = generator(20240611);
const words = ["fix", "the", "relay", "build", "tests", "for", "window", "socket", "chat", "model", "parser",
  "session", "review", "refactor", "crash", "on", "start", "delta", "daemon", "store", "group", "pairing"];
const pick = (items) => items[next() % items.length];
const sentence = (count) => Array.from({ length: count }, () => pick(words)).join(" ");
const hex = (length) => Array.from({ length }, () => (next() % 16).toString(16)).join("");
const uuid = () => `${hex(8)}-${hex(4)}-4${hex(3)}-a${hex(3)}-${hex(12)}`;

function entry(index) {
  const project = `project-${index % 40}`;
  const updated = 1718000000000 - index * 61_000;
  const chat = {
    archived: index % 17 === 0,
    cwd: `/Users/dev/src/${project}/${pick(["app", "lib", "tools", "docs"])}`,
    hasImages: index % 9 === 0,
    id: uuid(),
    managed: index % 3 === 0,
    messageCount: next() % 400,
    modelId: pick(["default", "large-2", "small-1"]),
    name: sentence(4 + (next() % 5)),
    pinned: index % 50 === 0,
    preview: sentence(12 + (next() % 10)),
    projectHidden: false,
    projectName: project,
    projectPath: `/Users/dev/src/${project}`,
    provider: "local",
    status: pick(["idle", "idle", "idle", "active", "running"]),
    thinking: pick(["off", "low", "medium", "high"]),
    updatedAt: new Date(updated).toISOString().replace(/\.\d+Z$/, "Z"),
    updatedUnixMs: updated,
  };
  if (index % 25 === 0) chat.working = true;
  return chat;
}

const directory = { sessions: Array.from({ length: kEntries }, (_, index) => entry(index)) };
const copy = () => structuredClone(directory);

const scenarios = {
  "ten-changed": () => {
    const changed = copy();
    for (let k = 0; k < 10; ++k) {
      const chat = changed.sessions[37 + k * 397];
      chat.name = sentence(5);
      chat.preview = sentence(30);
      chat.updatedUnixMs += 1000;
    }
    return changed;
  },
  "moved-to-front": () => {
    const changed = copy();
    const [chat] = changed.sessions.splice(2000, 1);
    changed.sessions.unshift(chat);
    return changed;
  },
  "inserted": () => {
    const changed = copy();
    changed.sessions.unshift(entry(kEntries));
    return changed;
  },
  "inserted-and-removed": () => {
    const changed = copy();
    changed.sessions.splice(2000, 1);
    changed.sessions.unshift(entry(kEntries));
    return changed;
  },
};

const folder = process.argv[2];
mkdirSync(folder, { recursive: true });
writeFileSync(join(folder, "directory.json"), JSON.stringify(directory));
for (const [name, make] of Object.entries(scenarios)) writeFileSync(join(folder, `${name}.json`), JSON.stringify(make()));
console.log(Object.keys(scenarios).join(" "));
