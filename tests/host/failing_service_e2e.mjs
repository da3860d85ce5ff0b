// `nurvex index` and `nurvex serve` against embedding services on 127.0.0.1 that fail. One never
// answers: each program sends it one wave of requests, waits one time-out (60 s, both programs
// at once) and then skips it, so the rest of the run fails its embeddings at once, and the
// server answers a ping while a tool call waits on it. The other answers vectors that are not
// usable (NaN, Infinity, zeros) or HTTP 500 until it is mended: nothing of them is stored or
// cached, so once it is mended the same texts are embedded again.
// Usage: node failing_service_e2e.mjs NURVEX_PROGRAM
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

import { loopbackService } from "../support/loopback_service.mjs";
import { RawSession } from "../support/mcp_client.mjs";

const nurvex = resolve(process.argv[2]);
const SKIP_LINE = /^\[Embedding\] Skipping the service until \d\d:\d\d:\d\d \(60 s\): (.*)$/gm;
const skipCauses = (stderr) => [...stderr.matchAll(SKIP_LINE)].map((match) => match[1]);
const TIMED_OUT = "a request to it timed out or could not connect";

// A service on 127.0.0.1 that counts the requests it gets and answers each with answer(), or
// never when answer() gives null.
function fakeService(answer) {
  const service = loopbackService((request, response) => {
    service.requests += 1;
    for (const waiter of service.arrived.splice(0)) waiter();
    request.resume();
    request.on("end", () => {
      const reply = answer();
      if (reply === null) return;  // the connection stays open, unanswered
      response.writeHead(reply.status ?? 200, { "content-type": "application/json" });
      response.end(reply.body);
    });
  });
  service.requests = 0;
  service.arrived = [];
  service.nextRequest = () => new Promise((done) => service.arrived.push(done));
  return service;
}

// A folder of small Python modules, two chunks each (the function and its body).
function project(name, files) {
  const dir = mkdtempSync(join(tmpdir(), `nurvex-${name}-`));
  mkdirSync(join(dir, "src"));
  for (let n = 0; n < files; n += 1) {
    writeFileSync(join(dir, "src", `m${n}.py`), `def ${name}_function_${n}(value):\n    return value + ${n}\n`);
  }
  return dir;
}

// The agent's stored vectors, read with a strict JSON reader (no NaN or Infinity).
function storedVectors(root) {
  const agents = join(root, "agents");
  for (const agent of readdirSync(agents)) {
    const file = join(agents, agent, "vectors.json");
    try {
      statSync(file);
    } catch {
      continue;
    }
    return JSON.parse(readFileSync(file, "utf8"));
  }
  return {};
}

const made = [];
const services = [];
const children = [];  // what to stop, should an assertion fail midway
const ended = (child) => new Promise((done) => (child.exitCode !== null || child.signalCode !== null ? done() : child.on("exit", done)));
try {
  // --- A service that never answers: `nurvex index` and `nurvex serve` at the same time ---------
  const silentForIndex = fakeService(() => null);
  const silentForServe = fakeService(() => null);
  services.push(silentForIndex, silentForServe);
  await silentForIndex.start();
  await silentForServe.start();

  const FILES = 12;
  const indexed = project("silent", FILES);
  made.push(indexed);
  const indexing = new Promise((done) => {
    const child = spawn(nurvex, ["index"], { cwd: indexed, env: silentForIndex.env(), stdio: ["ignore", "pipe", "pipe"] });
    children.push(child);
    let out = "";
    let err = "";
    child.stdout.on("data", (part) => (out += part));
    child.stderr.on("data", (part) => (err += part));
    child.on("close", (code) => done({ code, out, err }));
  });

  const served = project("served", 3);
  made.push(served);
  const session = new RawSession(nurvex, ["serve", "--agent", "ann"], { cwd: served, env: silentForServe.env(), captureStderr: true });
  children.push(session.child);
  await session.initialize();
  const firstRequest = silentForServe.nextRequest();
  session.send(JSON.stringify({ jsonrpc: "2.0", id: 1, method: "tools/call", params: { name: "index_file", arguments: { file_path: "src/m0.py" } } }));
  await firstRequest;
  // The call now waits on the service; the ping is answered before it ends.
  session.send(JSON.stringify({ jsonrpc: "2.0", id: "p", method: "ping" }));
  assert.deepEqual(await session.next(), { jsonrpc: "2.0", id: "p", result: {} });
  const waited = await session.next();
  assert.equal(waited.id, 1);
  assert.equal(waited.result.isError, false, JSON.stringify(waited));
  const sentByTheCall = silentForServe.requests;
  assert.ok(sentByTheCall <= 10, `index_file sent ${sentByTheCall} requests`);

  // In the cool-down, later calls of either half send nothing and answer at once.
  const stored = await session.callTool("index_file", { file_path: "src/m1.py" });
  assert.equal(stored.isError, false, JSON.stringify(stored));
  const searched = await session.callTool("search_codebase", { query: "served function" });
  assert.equal(searched.isError, false, JSON.stringify(searched));
  const remembered = await session.callTool("add_memory", { memories: [{ lossless_restatement: "Ann likes tea" }] });
  assert.equal(remembered.structuredContent.count, 1);
  assert.equal((await session.callTool("search_memory", { query: "tea" })).structuredContent.count, 1);
  assert.equal(silentForServe.requests, sentByTheCall);
  assert.deepEqual(await session.end(), { code: 0, signal: null });
  assert.deepEqual(skipCauses(session.stderr), [TIMED_OUT], session.stderr);

  const index = await indexing;
  assert.equal(index.code, 0, index.err);
  assert.match(index.out, new RegExp(`^indexed ${FILES} files \\(${2 * FILES} chunks\\), 0 unchanged, 0 removed, 0 skipped, 0 failed`));
  assert.ok(silentForIndex.requests <= 10, `nurvex index sent ${silentForIndex.requests} requests`);
  assert.deepEqual(skipCauses(index.err), [TIMED_OUT], index.err);
  assert.match(index.err, new RegExp(`${FILES} files were stored without vectors`));

  // --- Replies that are no usable vectors, then the service mended ------------------------------
  let reply = { body: "[1, 0, 0]" };
  const flaky = fakeService(() => reply);
  services.push(flaky);
  await flaky.start();
  const mended = project("mended", 8);
  made.push(mended);
  const root = join(mended, ".nurvex_coding");
  const server = new RawSession(nurvex, ["serve", "--agent", "bob"], { cwd: mended, env: flaky.env(), captureStderr: true });
  children.push(server.child);
  await server.initialize();
  const unusable = ["[NaN, 1, 0]", "[1, Infinity, 0]", "[-Infinity, 0, 0]", "[0, 0, 0]"];
  for (const [n, body] of unusable.entries()) {
    reply = { body };
    assert.equal((await server.callTool("index_file", { file_path: `src/m${n}.py` })).isError, false, body);
    // A working reply in between: a few failures in a row do not make the service skipped.
    reply = { body: "[1, 0, 0]" };
    assert.equal((await server.callTool("index_file", { file_path: `src/m${n + 4}.py` })).isError, false, body);
  }
  assert.equal(flaky.requests, 16);
  assert.equal(Object.keys(storedVectors(root)).length, 8, "only the working replies are stored");

  // Mended: even after the stored files are dropped, the texts are embedded anew, not brought
  // back from the embedding cache.
  assert.equal((await server.callTool("invalidate_cache", { scope: "all" })).isError, false);
  for (let n = 0; n < 4; n += 1) {
    assert.equal((await server.callTool("index_file", { file_path: `src/m${n}.py` })).isError, false);
  }
  assert.equal(flaky.requests, 24, "the four files' eight chunks went to the service again");
  assert.equal(Object.keys(storedVectors(root)).length, 8);

  // A service answering HTTP 500 is skipped after a short run of failures.
  reply = { status: 500, body: "broken" };
  const big = Array.from({ length: 30 }, (_, n) => `def big_${n}(value):\n    return value * ${n}\n`).join("\n\n");
  writeFileSync(join(mended, "src", "big.py"), big);
  const before = flaky.requests;
  assert.equal((await server.callTool("index_file", { file_path: "src/big.py" })).isError, false);
  assert.ok(flaky.requests - before <= 14, `index_file sent ${flaky.requests - before} requests`);
  // In the cool-down a new file is stored without asking the service.
  writeFileSync(join(mended, "src", "late.py"), "def late(value):\n    return value\n");
  const skipped = flaky.requests;
  assert.equal((await server.callTool("index_file", { file_path: "src/late.py" })).isError, false);
  assert.equal(flaky.requests, skipped);
  assert.deepEqual(await server.end(), { code: 0, signal: null });
  assert.deepEqual(skipCauses(server.stderr), ["5 calls in a row failed"], server.stderr);
} finally {
  for (const child of children) child.kill("SIGKILL");
  await Promise.all(children.map(ended));
  for (const service of services) service.stop();
  for (const dir of made) rmSync(dir, { recursive: true, force: true });
}
console.log("nurvex index and nurvex serve against failing embedding services: ok");
