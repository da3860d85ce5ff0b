// Drives the library's test server with the official MCP TypeScript SDK client: handshake,
// tool listing with valid schemas, calls, isError results, argument errors, cancellation; then
// progress and malformed input over a raw line session, and a clean end at end of input.
// Usage: node e2e_client.mjs SERVER_PROGRAM
import assert from "node:assert/strict";

import { checkMalformedInput, checkToolSchemas, loadSdk, MALFORMED_INPUT, RawSession } from "../support/mcp_client.mjs";

const server = process.argv[2];
const { Client, StdioClientTransport, types, schemaValidators } = loadSdk();

const client = new Client({ name: "nurvex-e2e", version: "1.0.0" });
await client.connect(new StdioClientTransport({ command: server, args: [], stderr: "inherit" }));
assert.equal(client.getServerVersion().name, "test-server");
assert.ok(client.getServerCapabilities().tools);

const { tools } = await client.listTools();
const byName = checkToolSchemas(schemaValidators, tools);
assert.deepEqual([...byName.keys()], ["echo", "add", "fail", "count", "wait_for_cancel"]);

const echoed = await client.callTool({ name: "echo", arguments: { text: "héllo" } });
assert.equal(echoed.isError, false);
assert.deepEqual(echoed.structuredContent, { text: "héllo" });
assert.deepEqual(JSON.parse(echoed.content[0].text), { text: "héllo" });

const added = await client.callTool({ name: "add", arguments: { a: 40, b: 2 } });
assert.deepEqual(added.structuredContent, { result: 42 });

const failed = await client.callTool({ name: "fail", arguments: { message: "disk full" } });
assert.equal(failed.isError, true);
assert.equal(failed.content[0].text, "disk full");
assert.deepEqual((await client.callTool({ name: "echo", arguments: { text: "after" } })).structuredContent, { text: "after" });

// Progress is checked on the raw session below: the SDK hands notifications to its handlers a
// step later than answers, so progress sent just before a quick answer can miss the call's handler.
assert.deepEqual((await client.callTool({ name: "count", arguments: { steps: 3 } })).structuredContent, { steps: 3 });

await assert.rejects(client.callTool({ name: "add", arguments: { a: "forty" } }), (error) => {
  assert.equal(error.code, types.ErrorCode.InvalidParams);
  assert.match(error.message, /'a' must be an integer/);
  return true;
});

// Cancel a running call once the tool says it is waiting; the server goes on answering.
const controller = new AbortController();
client.setNotificationHandler(types.LoggingMessageNotificationSchema, (notification) => {
  if (notification.params.data === "waiting") controller.abort("no longer needed");
});
await assert.rejects(client.callTool({ name: "wait_for_cancel", arguments: {} }, undefined, { signal: controller.signal }));
await client.ping();
assert.deepEqual((await client.callTool({ name: "add", arguments: { a: 1 } })).structuredContent, { result: 2 });
await client.close();

const raw = new RawSession(server);
raw.send(JSON.stringify({ jsonrpc: "2.0", id: 1, method: "initialize", params: { protocolVersion: "2024-11-05", capabilities: {}, clientInfo: { name: "raw", version: "1" } } }));
assert.equal((await raw.next()).result.protocolVersion, "2024-11-05");
raw.send(JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" }));
raw.send(JSON.stringify({ jsonrpc: "2.0", id: 2, method: "tools/call", params: { name: "count", arguments: { steps: 2 }, _meta: { progressToken: "p" } } }));
assert.deepEqual(await raw.next(), { jsonrpc: "2.0", method: "notifications/message", params: { level: "info", data: "counting" } });
for (const step of [1, 2]) {
  assert.deepEqual(await raw.next(), { jsonrpc: "2.0", method: "notifications/progress", params: { progressToken: "p", progress: step, total: 2 } });
}
assert.deepEqual((await raw.next()).result.structuredContent, { steps: 2 });
// Protocol 2024-11-05 has no batches: one is refused whole.
await checkMalformedInput(raw, [...MALFORMED_INPUT, { line: "[1, 2]", code: -32600 }]);
assert.deepEqual(await raw.end(), { code: 0, signal: null });
console.log("mcp library end-to-end: ok");
