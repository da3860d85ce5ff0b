// `nurvex serve` and `nurvex index` on one coding root at the same time: while the command line
// indexes one folder of a project, a client of the server indexes another folder file by file
// through the index_file tool and searches. Afterwards every file of both is stored with all
// its vectors: the server lists them all, and indexing the whole project again finds every file
// unchanged (stored with the same content and a vector for each chunk). A file then deleted
// leaves the store at the next index, and the server no longer lists it.
// Usage: node serve_and_index_e2e.mjs NURVEX_PROGRAM
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

import { loadSdk } from "../support/mcp_client.mjs";

const nurvex = resolve(process.argv[2]);
const { Client, StdioClientTransport } = loadSdk();

const FILES_PER_SIDE = 30;

// Answers every text with the same small vector, a little later, so both sides overlap.
const service = http.createServer((request, response) => {
  request.resume();
  request.on("end", () => {
    setTimeout(() => {
      response.writeHead(200, { "content-type": "application/json" });
      response.end(JSON.stringify([1, 0, 0, 0]));
    }, 2);
  });
});
await new Promise((done) => service.listen(0, "127.0.0.1", done));
const env = { ...process.env, REMOTE_EMBEDDING_URL: `http://127.0.0.1:${service.address().port}/embed` };

const project = mkdtempSync(join(tmpdir(), "nurvex-serve-index-"));
for (const side of ["cli", "tool"]) {
  mkdirSync(join(project, side));
  for (let n = 0; n < FILES_PER_SIDE; n += 1) {
    writeFileSync(join(project, side, `m${n}.py`), `def ${side}_function_${n}(value):\n    return value + ${n}\n`);
  }
}

// Runs `nurvex ARGS` in the project; resolves with its exit code and standard output.
const run = (args) =>
  new Promise((done) => {
    const child = spawn(nurvex, args, { cwd: project, env, stdio: ["ignore", "pipe", "ignore"] });
    let out = "";
    child.stdout.on("data", (part) => (out += part));
    child.on("close", (code) => done({ code, out }));
  });

const client = new Client({ name: "nurvex-serve-and-index", version: "1.0.0" });
try {
  await client.connect(new StdioClientTransport({ command: nurvex, args: ["serve"], cwd: project, env, stderr: "ignore" }));
  const call = async (name, args) => {
    const result = await client.callTool({ name, arguments: args });
    assert.equal(result.isError, false, `${name}: ${result.content?.[0]?.text}`);
    return result.structuredContent;
  };

  const indexing = run(["index", "cli"]);
  for (let n = 0; n < FILES_PER_SIDE; n += 1) {
    await call("index_file", { file_path: `tool/m${n}.py` });
    await call("search_codebase", { query: `cli function ${n}`, top_k: 3 });
  }
  const indexed = await indexing;
  assert.equal(indexed.code, 0);
  assert.match(indexed.out, new RegExp(`^indexed ${FILES_PER_SIDE} files \\(${2 * FILES_PER_SIDE} chunks\\), 0 unchanged, 0 removed, 0 skipped, 0 failed`));

  const listed = await call("list_indexed_files", { limit: 1000 });
  assert.equal(listed.total, 2 * FILES_PER_SIDE);
  const again = await run(["index"]);
  assert.equal(again.code, 0);
  assert.match(again.out, new RegExp(`^indexed 0 files \\(0 chunks\\), ${2 * FILES_PER_SIDE} unchanged, `));
  // Every vector is the same, so only a search within one file tells which chunk it finds.
  const found = await call("search_codebase", { query: "cli_function_7", top_k: 1, file_paths: ["cli/m7.py"] });
  assert.equal(found.results[0].chunk.name, "cli_function_7");

  // A file deleted from disk leaves the store at the next index, which the server then shows.
  rmSync(join(project, "tool", "m0.py"));
  const removal = await run(["index"]);
  assert.match(removal.out, new RegExp(`^indexed 0 files \\(0 chunks\\), ${2 * FILES_PER_SIDE - 1} unchanged, 1 removed, `));
  const left = await call("list_indexed_files", { limit: 1000 });
  assert.equal(left.total, 2 * FILES_PER_SIDE - 1);
  assert.ok(!left.items.some((item) => item.file_path === "tool/m0.py"));
} finally {
  await client.close();
  service.close();
  rmSync(project, { recursive: true, force: true });
}
console.log("nurvex serve and nurvex index on one root: ok");
