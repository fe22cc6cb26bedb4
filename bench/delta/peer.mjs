// The peer side of the delta benchmark: a JSON Patch library's compare and applyPatch on the same
// documents, timed like the C++ side (a fresh copy of the old document is made outside the clock).
//
//   node peer.mjs FOLDER ROUNDS SCENARIO...
import { readFileSync } from "node:fs";
import { join } from "node:path";
import jsonpatch from "fast-json-patch";

const [folder, rounds, ...scenarios] = process.argv.slice(2);
const read = (name) => JSON.parse(readFileSync(join(folder, `${name}.json`), "utf8"));
const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];

const before = read("directory");
for (const scenario of scenarios) {
  const after = read(scenario);
  const check = jsonpatch.applyPatch(structuredClone(before), jsonpatch.compare(before, after)).newDocument;
  if (jsonpatch.compare(check, after).length !== 0) throw new Error(`${scenario}: the patch does not give the new document`);
  const times = [];
  for (let round = -3; round < Number(rounds); ++round) {
    const document = structuredClone(before);
    const start = process.hrtime.bigint();
    const patch = jsonpatch.compare(before, after);
    jsonpatch.applyPatch(document, patch);
    const elapsed = Number(process.hrtime.bigint() - start) / 1000;
    if (round >= 0) times.push(elapsed);
  }
  console.log(`${scenario} ${median(times).toFixed(1)}`);
}
