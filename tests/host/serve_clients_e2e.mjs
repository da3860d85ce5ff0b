// Drives `nurvex serve` with a raw line client the way MCP clients do beyond one call at a time:
// JSON-RPC batches under the protocol version that has them and under one that does not,
// add_memory without its text, the logging capability, a client that never reads the server's
// standard error (a socket, as Node gives it, and a pipe), and what a cancellation, the end of
// input and SIGTERM do to calls already sent. The embedding service is a fake one on 127.0.0.1
// that can hold its answers.
// Usage: node serve_clients_e2e.mjs NURVEX_PROGRAM
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { closeSync, constants, mkdirSync, mkdtempSync, openSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

import { RawSession } from "../support/mcp_client.mjs";

const nurvex = resolve(process.argv[2]);
const project = mkdtempSync(join(tmpdir(), "nurvex-clients-"));
const write = (path, text) => {
  mkdirSync(join(project, path, ".."), { recursive: true });
  writeFileSync(join(project, path), text);
};
for (const name of ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"]) {
  write(`${name}.py`, `def ${name}_function():\n    return "${name}"\n`);
}

// The fake embedding service: it answers at once, or holds its answers while `holding` is set.
const service = { holding: false, held: [], texts: [], waiters: [] };
const server = http.createServer((request, response) => {
  let body = "";
  request.on("data", (part) => (body += part));
  request.on("end", () => {
    const text = String(JSON.parse(body).inputs);
    service.texts.push(text);
    const answer = () => {
      response.writeHead(200, { "content-type": "application/json" });
      response.end(JSON.stringify(Array.from({ length: 8 }, (_, n) => (text.length % (n + 2)) + 1)));
    };
    if (service.holding) service.held.push(answer);
    else answer();
    for (const waiter of service.waiters.splice(0)) waiter();
  });
});
await new Promise((done) => server.listen(0, "127.0.0.1", done));
// Resolves once the service has been asked to embed a text that holds the word.
const embedding = async (word) => {
  while (!service.texts.some((text) => text.includes(word))) await new Promise((done) => service.waiters.push(done));
};
const release = () => {
  service.holding = false;
  for (const answer of service.held.splice(0)) answer();
};

const env = { ...process.env, REMOTE_EMBEDDING_URL: `http://127.0.0.1:${server.address().port}/embed` };
const withoutService = { ...process.env };
for (const name of ["REMOTE_EMBEDDING_URL", "EMBEDDING_API_URL", "VELMORANT_API_URL"]) delete withoutService[name];

const start = (root, options = {}) =>
  new RawSession(nurvex, ["serve", "--root", join(project, root), "--data-root", join(project, `${root}-data`), "--agent", "ann"],
    { cwd: project, env, ...options });
const initialize = async (session, protocolVersion) => {
  session.send(JSON.stringify({ jsonrpc: "2.0", id: 0, method: "initialize", params: { protocolVersion, capabilities: {}, clientInfo: { name: "raw", version: "1" } } }));
  const answer = await session.next();
  assert.equal(answer.result.protocolVersion, protocolVersion);
  session.send(JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" }));
  return answer.result;
};
const request = (id, method, params = {}) => ({ jsonrpc: "2.0", id, method, params });
const call = (id, name, args = {}) => request(id, "tools/call", { name, arguments: args });
const cancel = (requestId) => ({ jsonrpc: "2.0", method: "notifications/cancelled", params: { requestId, reason: "no longer needed" } });
const send = (session, message) => session.send(JSON.stringify(message));
const indexed = async (session, id) => {
  send(session, call(id, "list_indexed_files"));
  const answer = await session.next();
  assert.equal(answer.id, id, JSON.stringify(answer));
  return answer.result.structuredContent.items.map((item) => item.file_path);
};
const ping = async (session, id) => {
  send(session, request(id, "ping"));
  assert.deepEqual(await session.next(), { jsonrpc: "2.0", id, result: {} });
};

// 1. Batches. Under 2025-03-26 a batch gets one array with an answer per request (notifications
// get none), in any order; an empty batch is one error; a batch of notifications gets nothing.
{
  const session = start("batch-root");
  await initialize(session, "2025-03-26");
  send(session, [request(2, "ping"), request(3, "tools/list")]);
  const answers = await session.next();
  assert.ok(Array.isArray(answers), JSON.stringify(answers));
  assert.deepEqual(answers.map((answer) => answer.id).sort(), [2, 3]);
  assert.ok(answers.find((answer) => answer.id === 3).result.tools.some((tool) => tool.name === "index_file"));

  send(session, [call(4, "index_file", { file_path: "alpha.py" }), { jsonrpc: "2.0", method: "notifications/progress", params: {} },
    call(5, "list_indexed_files"), 17]);
  const mixed = await session.next();
  assert.deepEqual(mixed.map((answer) => answer.id), [4, 5, null], "answered in the batch's order");
  assert.match(mixed[0].result.structuredContent.message, /^File chunks stored\. Count: \d+$/);
  assert.deepEqual(mixed[1].result.structuredContent.items.map((item) => item.file_path), ["alpha.py"]);
  assert.equal(mixed[2].error.code, -32600);

  session.send("[]");
  assert.deepEqual((await session.next()).error.code, -32600);
  // The session began with its own initialize: one in a batch is refused, the rest answered.
  send(session, [request(7, "initialize", { protocolVersion: "2025-03-26", capabilities: {}, clientInfo: { name: "again", version: "1" } }),
    request(8, "ping")]);
  const again = await session.next();
  assert.deepEqual(again.map((answer) => answer.id).sort(), [7, 8]);
  const refusedInitialize = again.find((answer) => answer.id === 7);
  assert.equal(refusedInitialize.error.code, -32600);
  assert.match(refusedInitialize.error.message, /initialize may not be part of a batch/);
  send(session, [{ jsonrpc: "2.0", method: "notifications/initialized" }]);
  await ping(session, 6);  // the notifications got no answer
  assert.deepEqual(await session.end(), { code: 0, signal: null });
}
// Under 2025-06-18, which removed batches, a batch is refused whole: one error, id null.
{
  const session = start("batch-root");
  await initialize(session, "2025-06-18");
  send(session, [request(2, "ping"), request(3, "tools/list")]);
  const refused = await session.next();
  assert.equal(refused.id, null);
  assert.equal(refused.error.code, -32600);
  assert.match(refused.error.message, /2025-03-26/);
  await ping(session, 4);
  assert.deepEqual(await session.end(), { code: 0, signal: null });
}

// 2. add_memory needs each memory's lossless_restatement: given only content, or an empty one,
// the call is refused by name and nothing of it is stored. 4. The tools send the client no log
// messages, so the logging capability is not offered.
{
  const session = start("memory-root", { env: withoutService });
  const { capabilities } = await initialize(session, "2025-06-18");
  assert.deepEqual(capabilities, { tools: { listChanged: false } });
  send(session, request(1, "logging/setLevel", { level: "debug" }));
  assert.equal((await session.next()).error.code, -32601);
  for (const [id, memory] of [[2, { content: "Ann likes green tea" }], [3, { lossless_restatement: "" }]]) {
    send(session, call(id, "add_memory", { memories: [{ lossless_restatement: "Ann met Bob" }, memory] }));
    const refused = await session.next();
    assert.equal(refused.id, id);
    assert.equal(refused.error.code, -32602);
    assert.match(refused.error.message, /'memories\[1\]\.lossless_restatement'/);
  }
  send(session, call(4, "get_agent_stats"));
  assert.equal((await session.next()).result.structuredContent.memories.total, 0);
  assert.deepEqual(await session.end(), { code: 0, signal: null });
}

// 3. A client that never reads standard error: every index_file call writes lines there (no
// embedding service answers), far more than the socket or pipe holds; every call is still
// answered, and once standard error is read again the server says how many lines it dropped.
for (const channel of ["socket", "pipe"]) {
  const root = `unread-${channel}-root`;
  let stderr = "pipe";
  let reading;
  if (channel === "pipe") {
    const fifo = join(project, "stderr.fifo");
    execFileSync("mkfifo", [fifo]);
    stderr = openSync(fifo, constants.O_RDWR);  // a reader for the server's open, which never reads
    reading = () => new net.Socket({ fd: openSync(fifo, constants.O_RDONLY | constants.O_NONBLOCK), readable: true, writable: false });
  }
  const session = start(root, { env: withoutService, stdio: ["pipe", "pipe", stderr] });
  await initialize(session, "2025-06-18");
  const calls = 400;
  for (let id = 1; id <= calls; id += 1) {
    send(session, call(id, "index_file", { file_path: "bravo.py" }));
    const answer = await Promise.race([session.next(), new Promise((done) => setTimeout(() => done(null), 30000))]);
    if (!answer) session.child.kill("SIGKILL");
    assert.ok(answer, `${channel}: index_file call ${id} was not answered: the server waits for standard error`);
    assert.equal(answer.id, id);
  }
  let said = "";
  const reader = channel === "pipe" ? reading() : session.child.stderr;
  reader.on("data", (part) => (said += part));
  for (let id = calls + 1; !/\d+ log lines were dropped while standard error was full/.test(said); id += 1) {
    assert.ok(id < calls + 100, `${channel}: the dropped lines were never counted: ${said.slice(-500)}`);
    send(session, call(id, "index_file", { file_path: "bravo.py" }));
    assert.equal((await session.next()).id, id);
    await new Promise((done) => setTimeout(done, 20));
  }
  assert.deepEqual(await session.end(), { code: 0, signal: null });
  if (channel === "pipe") {
    reader.destroy();
    closeSync(stderr);
  }
}

// 5. A call cancelled while it runs completes its change and gets no answer; one cancelled while
// it waits is not run.
{
  const session = start("cancel-root");
  await initialize(session, "2025-06-18");
  service.holding = true;
  send(session, call(1, "index_file", { file_path: "charlie.py" }));
  await embedding("charlie_function");  // running: it waits for its embeddings
  send(session, call(2, "index_file", { file_path: "delta.py" }));
  send(session, cancel(2));
  send(session, cancel(1));
  release();
  assert.deepEqual(await indexed(session, 3), ["charlie.py"], "the next answer is the list's");
  assert.ok(!service.texts.some((text) => text.includes("delta_function")), "the waiting call never ran");
  assert.deepEqual(await session.end(), { code: 0, signal: null });
}

// After the end of input, the calls already sent still run and are answered; then the server
// exits.
{
  const session = start("end-root");
  await initialize(session, "2025-06-18");
  service.holding = true;
  send(session, call(1, "index_file", { file_path: "echo.py" }));
  send(session, call(2, "index_file", { file_path: "foxtrot.py" }));
  await embedding("echo_function");
  session.child.stdin.end();
  release();
  for (const [id, path] of [[1, "echo.py"], [2, "foxtrot.py"]]) {
    const answer = await session.next();
    assert.equal(answer.id, id);
    assert.equal(answer.result.structuredContent.file_path, path);
  }
  assert.deepEqual(await session.exited, { code: 0, signal: null });
}

// SIGTERM ends the server at once, while a call runs; what it answered before is kept, and the
// next server works on the same root.
{
  const session = start("term-root");
  await initialize(session, "2025-06-18");
  send(session, call(1, "index_file", { file_path: "golf.py" }));
  assert.equal((await session.next()).result.structuredContent.file_path, "golf.py");
  service.holding = true;
  send(session, call(2, "index_file", { file_path: "hotel.py" }));
  await embedding("hotel_function");
  session.child.kill("SIGTERM");
  assert.deepEqual(await session.exited, { code: null, signal: "SIGTERM" });
  release();

  const next = start("term-root");
  await initialize(next, "2025-06-18");
  assert.ok((await indexed(next, 1)).includes("golf.py"), "the acknowledged call is kept");
  send(next, call(2, "index_file", { file_path: "bravo.py" }));
  assert.equal((await next.next()).result.structuredContent.file_path, "bravo.py");
  assert.deepEqual(await next.end(), { code: 0, signal: null });
}

server.close();
rmSync(project, { recursive: true, force: true });
console.log("nurvex serve with clients beyond one call at a time: ok");
