// `nurvex serve` once the embedding service answers with a model of another size: index_file and
// delta_update embed again the chunks stored with vectors of the old size, after which
// search_codebase answers as it does on a fresh index made with the new model; conversation
// memories stored with the old model are embedded again when retrieve needs them, and score as
// memories stored with the new model do.
// Usage: node model_switch_e2e.mjs NURVEX_PROGRAM
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

import { loopbackService } from "../support/loopback_service.mjs";
import { RawSession } from "../support/mcp_client.mjs";

const nurvex = resolve(process.argv[2]);

// A model behind the service: each text gets its own vector of `size` numbers, the same one
// every time it is sent.
function vectorOf(text, size) {
  let state = createHash("sha256").update(text).digest().readUInt32LE(0) || 1;
  const vector = [];
  for (let i = 0; i < size; i += 1) {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    state >>>= 0;
    vector.push(state / 2 ** 31 - 1);
  }
  return vector;
}

function modelService() {
  const service = loopbackService((request, response) => {
    let body = "";
    request.on("data", (part) => (body += part));
    request.on("end", () => {
      response.writeHead(200, { "content-type": "application/json" });
      response.end(JSON.stringify(vectorOf(JSON.parse(body).inputs, service.size)));
    });
  });
  service.size = 768;
  return service;
}

const vectorsOf = (root) => JSON.parse(readFileSync(join(root, "agents", "ann", "vectors.json"), "utf8"));
const sizesOf = (vectors) => [...new Set(Object.values(vectors).map((vector) => vector.length))];
const MEMORIES = ["Ann deploys the release on Fridays", "Bob likes green tea", "The build server runs Debian"];
const QUESTIONS = ["When does Ann deploy the release?", "What does Bob drink?"];
const QUERIES = ["parse the settings file", "start the server", "release tag"];

// The semantic score of each memory that retrieve finds, by its text.
async function semanticScores(session, question) {
  const hits = (await session.callTool("retrieve", { query: question, top_k: 5 })).structuredContent.result;
  return Object.fromEntries(hits.map((hit) => [hit.content, hit.semantic_score]));
}

const made = [];
const sessions = [];
const service = modelService();
try {
  await service.start();
  const dir = mkdtempSync(join(tmpdir(), "nurvex-switch-"));
  made.push(dir);
  const project = join(dir, "project");
  mkdirSync(join(project, "src"), { recursive: true });
  writeFileSync(join(project, "src", "settings.py"), "def parse_settings(path):\n    return open(path).read()\n\ndef save_settings(path, text):\n    open(path, 'w').write(text)\n");
  writeFileSync(join(project, "src", "server.py"), "def start_server(port):\n    return port\n");
  writeFileSync(join(project, "src", "release.py"), "class Release:\n    def tag(self, name):\n        return name\n");
  const files = ["src/settings.py", "src/server.py", "src/release.py"];
  const serve = (args, cwd = project) => {
    const session = new RawSession(nurvex, ["serve", "--agent", "ann", ...args], { cwd, env: service.env(), captureStderr: true });
    sessions.push(session);
    return session;
  };

  // Stored with the 768-number model.
  const first = serve([]);
  await first.initialize();
  for (const file of files) assert.equal((await first.callTool("index_file", { file_path: file })).isError, false);
  assert.equal((await first.callTool("add_memory", { memories: MEMORIES.map((text) => ({ lossless_restatement: text })) })).isError, false);
  assert.deepEqual(await first.end(), { code: 0, signal: null });
  const root = join(project, ".nurvex_coding");
  assert.deepEqual(sizesOf(vectorsOf(root)), [768]);

  // The same project and memories stored fresh with the 384-number model.
  service.size = 384;
  const fresh = join(dir, "fresh");
  const indexed = await new Promise((done) => {
    // Not spawnSync: the service answers from this process's event loop.
    const child = spawn(nurvex, ["index", "--root", join(fresh, "coding"), "--agent", "ann"], { cwd: project, env: service.env(), stdio: ["ignore", "ignore", "pipe"] });
    let err = "";
    child.stderr.on("data", (part) => (err += part));
    child.on("close", (code) => done({ code, err }));
  });
  assert.equal(indexed.code, 0, indexed.err);
  const reference = serve(["--root", join(fresh, "coding"), "--data-root", join(fresh, "data")]);
  await reference.initialize();
  assert.equal((await reference.callTool("add_memory", { memories: MEMORIES.map((text) => ({ lossless_restatement: text })) })).isError, false);

  // The switched server: index_file and delta_update of the files stored before.
  const switched = serve([]);
  await switched.initialize();
  assert.equal((await switched.callTool("index_file", { file_path: files[0] })).isError, false);
  const delta = await switched.callTool("delta_update", { file_path: files[1] });
  assert.equal(delta.isError, false, JSON.stringify(delta));
  assert.equal(delta.structuredContent.chunks_added, 0);
  assert.equal((await switched.callTool("index_file", { file_path: files[2] })).isError, false);
  assert.deepEqual(vectorsOf(root), vectorsOf(join(fresh, "coding")));
  for (const query of QUERIES) {
    const expected = (await reference.callTool("search_codebase", { query })).structuredContent;
    const found = (await switched.callTool("search_codebase", { query })).structuredContent;
    assert.deepEqual(found, expected, query);
  }
  for (const question of QUESTIONS) {
    const expected = await semanticScores(reference, question);
    assert.ok(Object.values(expected).some((score) => score !== 0), JSON.stringify(expected));
    assert.deepEqual(await semanticScores(switched, question), expected, question);
  }
  assert.deepEqual(await switched.end(), { code: 0, signal: null });
  assert.doesNotMatch(switched.stderr, /\[Embedding\] API/, switched.stderr);
  assert.deepEqual(await reference.end(), { code: 0, signal: null });
} finally {
  for (const session of sessions) session.child.kill("SIGKILL");
  service.stop();
  for (const dir of made) rmSync(dir, { recursive: true, force: true });
}
console.log("nurvex serve after a switch to a model of another size: ok");
