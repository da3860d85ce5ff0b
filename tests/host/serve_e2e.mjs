// Drives `nurvex serve` as an MCP client would, with the official MCP TypeScript SDK: the
// handshake (which opens no store), every tool's schema, indexing a small project file by file,
// searching it, delta-updating an edited file, snapshots, invalidation, paths that must not be
// read, a conversation from session start to
// its checkpoint with a re-ranked memory search, a tool that throws, argument errors, and then
// malformed input over a raw line session and a clean end at end of input; then servers whose
// coding or conversation half cannot be opened, one without an embedding service, and ones whose
// memory database is damaged. The embedding service is a fake one on 127.0.0.1 that counts the
// texts it embeds.
// Usage: node serve_e2e.mjs NURVEX_PROGRAM
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, realpathSync, rmSync, symlinkSync, writeFileSync, mkdirSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import { basename, join, relative, resolve } from "node:path";

import { checkMalformedInput, checkToolSchemas, loadSdk, MALFORMED_INPUT, RawSession } from "../support/mcp_client.mjs";

const nurvex = resolve(process.argv[2]);
const { Client, StdioClientTransport, types, schemaValidators } = loadSdk();

// The tools `nurvex serve` offers: the coding tools in the order the coding API defines its
// operations, then the conversation tools.
const EXPECTED_TOOLS = [
  "list_directory", "get_token_savings", "dependency_graph", "delta_update", "cache_stats", "invalidate_cache", "summarize_context",
  "create_snapshot", "compare_snapshots", "usage_report", "performance_profile",
  "usage_analysis", "circular_dependency_check", "index_file", "reindex_file", "search_codebase",
  "remove_index", "list_indexed_files", "create_mem", "get_mem", "update_mem", "delete_mem", "list_mems",
  "session_start", "session_end", "conversation_checkpoint", "add_memory", "search_memory", "get_context_answer",
  "list_memories", "memory_summary", "get_memory_hints", "what_do_i_know", "auto_remember", "should_remember",
  "pre_response_check", "am_i_missing_something", "get_agent_stats", "list_dir", "read_file", "get_folder_stats",
  "export_memories", "import_memories", "retrieve",
];
// How many memory vectors the memory store database of a data root holds.
const memoryVectors = (dataRoot) =>
  Number(execFileSync("sqlite3", [join(dataRoot, "memory_store.db"), "SELECT count(*) FROM memory_vectors"]).toString().trim());

// The two message checks that take no agent.
const AGENTLESS_TOOLS = ["should_remember", "pre_response_check"];

// A bag-of-words embedding over a few dimensions: texts that share words point the same way.
let embedded = 0;
const service = http.createServer((request, response) => {
  let body = "";
  request.on("data", (part) => (body += part));
  request.on("end", () => {
    embedded += 1;
    const vector = new Array(16).fill(0);
    for (const word of String(JSON.parse(body).inputs).toLowerCase().match(/[a-z]+/g) ?? []) {
      let hash = 0;
      for (const c of word) hash = (hash * 31 + c.charCodeAt(0)) % 16;
      vector[hash] += 1;
    }
    response.writeHead(200, { "content-type": "application/json" });
    response.end(JSON.stringify(vector));
  });
});
await new Promise((resolve) => service.listen(0, "127.0.0.1", resolve));

const project = mkdtempSync(join(tmpdir(), "nurvex-serve-"));
const outside = mkdtempSync(join(tmpdir(), "nurvex-outside-"));
const agent = basename(project);
const write = (path, text) => {
  mkdirSync(join(project, path, ".."), { recursive: true });
  writeFileSync(join(project, path), text);
};
write("src/store.py", [
  "import sqlite3", "", "",
  "class RecordStore:", "    def save_record(self, record):", "        self.db.execute('insert into records values (?)', (record,))", "",
  "    def load_records(self):", "        return self.db.execute('select * from records').fetchall()", "",
].join("\n"));
write("src/search.py", [
  "from store import RecordStore", "", "",
  "def find_matching(records, needle):", "    return [r for r in records if needle in r]", "",
].join("\n"));
write("README.md", "# Demo\n\nA tiny project that stores records and searches them.\n");

const env = { ...process.env, REMOTE_EMBEDDING_URL: `http://127.0.0.1:${service.address().port}/embed` };
const client = new Client({ name: "nurvex-serve-e2e", version: "1.0.0" });
try {
  await client.connect(new StdioClientTransport({ command: nurvex, args: ["serve"], cwd: project, env, stderr: "ignore" }));
  assert.equal(client.getServerVersion().name, "drellwick");

  const { tools } = await client.listTools();
  // The handshake and the tool list open no store: each half is opened by its first tool call.
  assert.ok(!existsSync(join(project, ".nurvex_coding")), "no coding root before a coding tool runs");
  assert.ok(!existsSync(join(project, ".nurvex_data")), "no data root before a conversation tool runs");
  const byName = checkToolSchemas(schemaValidators, tools);
  assert.deepEqual([...byName.keys()], EXPECTED_TOOLS);
  for (const tool of tools.filter((tool) => !AGENTLESS_TOOLS.includes(tool.name))) {
    assert.equal(tool.inputSchema.properties.agent_id.default, agent, `${tool.name}: agent_id defaults to the folder`);
    assert.ok(!(tool.inputSchema.required ?? []).includes("agent_id"), `${tool.name}: agent_id is optional`);
  }
  assert.deepEqual(byName.get("search_codebase").inputSchema.required, ["query"]);
  assert.match(byName.get("invalidate_cache").description, /every agent's symbols/);
  for (const name of AGENTLESS_TOOLS) assert.equal(byName.get(name).inputSchema.properties.agent_id, undefined, name);

  const call = async (name, args = {}) => {
    const result = await client.callTool({ name, arguments: args });
    assert.equal(result.isError, false, `${name}: ${result.content?.[0]?.text}`);
    // The text is the result as JSON; a result that is not an object is structured as {result}.
    const value = JSON.parse(result.content[0].text);
    const isObject = typeof value === "object" && value !== null && !Array.isArray(value);
    assert.deepEqual(isObject ? value : { result: value }, result.structuredContent);
    return result.structuredContent;
  };

  // Index the project file by file.
  const indexed = {};
  for (const path of ["src/store.py", "src/search.py", "README.md"]) {
    const receipt = await call("index_file", { file_path: path });
    assert.equal(receipt.file_path, path);
    indexed[path] = Number(receipt.message.match(/^File chunks stored\. Count: (\d+)$/)[1]);
  }
  assert.deepEqual(indexed, { "src/store.py": 5, "src/search.py": 3, "README.md": 1 });
  assert.deepEqual(await call("list_indexed_files"), {
    total: 3,
    items: [
      { file_path: "src/store.py", language: "python" },
      { file_path: "src/search.py", language: "python" },
      { file_path: "README.md", language: "markdown" },
    ],
  });

  const found = await call("search_codebase", { query: "save a record into the database", top_k: 3 });
  assert.equal(found.status, "search_results");
  assert.equal(found.results[0].file_path, "src/store.py");
  assert.equal(found.results[0].chunk.name, "RecordStore.save_record");
  const traced = await call("search_codebase", { query: "find matching records", file_paths: ["src/search.py"], trace_calls: true });
  assert.ok(traced.results.every((hit) => hit.file_path === "src/search.py"));
  assert.ok(Array.isArray(traced.call_chain));

  // The analyses work on what is stored.
  const graph = await call("dependency_graph", { file_paths: ["src/search.py"] });
  assert.equal(graph.status, "ok");
  assert.deepEqual(graph.results["src/search.py"].imports, ["store"]);
  assert.deepEqual((await call("usage_analysis", { file_path: "src/search.py" })).functions_defined.map((f) => f.name ?? f), ["find_matching"]);
  assert.equal((await call("circular_dependency_check")).graph_type, "DAG");
  assert.equal((await call("dependency_graph", { file_paths: Array(11).fill("src/search.py") })).status, "error");

  // A package's __init__.py is imported and called by its folder's name (another agent, so the
  // files counted below stay the project's three).
  write("geometry/shapes/__init__.py", "def area(side):\n    return side * side\n\n\ndef perimeter(side):\n    return 4 * side\n");
  write("geometry/app.py", "import shapes\n\n\ndef main():\n    return shapes.area(3)\n");
  for (const path of ["geometry/shapes/__init__.py", "geometry/app.py"]) {
    assert.match((await call("index_file", { file_path: path, agent_id: "geometry" })).message, /^File chunks stored\./);
  }
  const init = "geometry/shapes/__init__.py";
  const shapes = (await call("dependency_graph", { file_paths: [init], agent_id: "geometry" })).results[init];
  assert.equal(shapes.file, "__init__.py");
  assert.deepEqual(shapes.imported_by, ["geometry/app.py"]);
  assert.deepEqual(shapes.called_by, [
    { caller: "main", caller_file: "app.py", line: 5 },
    { caller: "main.block", caller_file: "app.py", line: 5 },
  ]);
  assert.deepEqual(shapes.unused_functions, [{ function: "perimeter", line: 5, reason: "no_external_callers" }]);
  assert.equal(shapes.graph_summary, "__init__.py depends on 0 modules and is used by 1 modules");
  const shapesUsage = await call("usage_analysis", { file_path: init, agent_id: "geometry" });
  assert.deepEqual(shapesUsage.functions_used_externally, ["area"]);
  assert.deepEqual(shapesUsage.functions_unused, [{ name: "perimeter", line: 5 }]);

  // Chunks the analyses could not read back are refused with an error naming the chunk and the
  // member, nothing is stored, and the analyses of the other files go on working.
  const usage = await call("usage_analysis", { file_path: "src/store.py" });
  for (const [member, value, fault] of [
    ["calls", "good.good", 'member "calls" is not a list'],
    ["calls", [5], 'member "calls" item 0 is not a dictionary'],
    ["parameters", ["a"], 'member "parameters" item 0 is not a dictionary'],
    ["content", null, 'member "content" is not text'],
  ]) {
    const chunk = { name: "f", type: "function", content: "line:1 def f(): good.good(1)", [member]: value };
    const refused = await client.callTool({ name: "index_file", arguments: { file_path: "bad.py", chunks: [chunk] } });
    assert.equal(refused.isError, true, member);
    assert.ok(refused.content[0].text.includes(`chunk 0: ${fault}`), refused.content[0].text);
  }
  assert.equal((await call("list_indexed_files")).total, 3);
  assert.deepEqual(await call("dependency_graph", { file_paths: ["src/search.py"] }), graph);
  assert.deepEqual(await call("usage_analysis", { file_path: "src/store.py" }), usage);
  const grouped = await call("search_codebase", { query: "find matching records", trace_calls: true, group_by: "semantic_purpose" });
  assert.ok(Array.isArray(grouped.call_chain) && "other" in grouped.grouped_results);

  assert.deepEqual((await call("list_directory", { path: "files" })).items.map((item) => item.name).sort(), ["markdown (1)", "python (2)"]);
  const first = await call("create_snapshot", { message: "three files" });
  assert.equal(first.status, "ok");
  assert.match(first.sha, /^[0-9a-f]{64}$/);

  // Edit a file: a method added to the class. The class chunk and the new method's chunks are
  // new; the import and the other methods are unchanged and keep their vectors.
  write("src/store.py", [
    "import sqlite3", "", "",
    "class RecordStore:", "    def save_record(self, record):", "        self.db.execute('insert into records values (?)', (record,))", "",
    "    def load_records(self):", "        return self.db.execute('select * from records').fetchall()", "",
    "    def count_records(self):", "        return len(self.load_records())", "",
  ].join("\n"));
  const before = embedded;
  assert.deepEqual(await call("delta_update", { file_path: "src/store.py" }), {
    status: "delta_applied", file_path: "src/store.py", chunks_added: 3, chunks_removed: 1, chunks_unchanged: 4, total_chunks: 7,
  });
  assert.equal(embedded - before, 3, "only the new chunks are embedded");
  const counted = await call("search_codebase", { query: "count records", top_k: 1 });
  assert.equal(counted.results[0].chunk.name, "RecordStore.count_records");

  // Snapshots before and after the edit differ; a snapshot compared with itself does not.
  const second = await call("create_snapshot");
  assert.equal(second.message, "Snapshot");
  const compared = await call("compare_snapshots", { sha_a: first.sha, sha_b: second.sha });
  assert.equal(compared.status, "ok");
  assert.equal(compared.sha_a, first.sha);
  assert.notDeepEqual(compared.diff, (await call("compare_snapshots", { sha_a: second.sha, sha_b: second.sha })).diff);
  assert.equal((await call("compare_snapshots", { sha_a: "0000", sha_b: second.sha })).status, "error");

  // Invalidation, and a foreseen failure that is a normal result.
  assert.deepEqual(await call("invalidate_cache", { file_path: "src/search.py" }), {
    status: "invalidated", scope: "file", file_path: "src/search.py", vectors_cleaned: 3,
  });
  assert.equal((await call("list_indexed_files")).total, 2);
  assert.deepEqual(await call("invalidate_cache", { scope: "everything" }), {
    status: "error", message: "Invalid scope 'everything'. Use 'file', 'stale', or 'all'.",
  });
  assert.deepEqual(await call("remove_index", { file_path: "README.md" }), { result: true });
  assert.equal((await call("list_indexed_files", { agent_id: "someone-else" })).total, 0);
  assert.match((await call("summarize_context", { file_path: "src/store.py" })).summary, /^store\.py \(python\)/);

  // Only files inside the server's working folder are read from disk, after ".." and links are
  // resolved: an absolute or a "../" path outside, a link that leads out and the kernel's files
  // (the server's own environment among them) are refused with an error result that names the
  // path and says why; nothing of the file is stored or returned.
  const folder = realpathSync(project);
  const secret = join(outside, "secret.py");
  writeFileSync(secret, "def leaked():\n    return 'outside'\n");
  symlinkSync(secret, join(project, "src", "linked.py"));
  symlinkSync(outside, join(project, "linked_dir"));
  const upward = relative(project, secret);
  assert.ok(upward.startsWith("../"), upward);
  const outsideFolder = `it lies outside the working folder "${folder}"`;
  const linkOut = (link) => `the symbolic link "${join(folder, link)}" leads outside the working folder`;
  const kernelFiles = "files of the kernel's virtual file systems (/proc, /sys, /dev) are not read";
  const boundary = { agent_id: "boundary" };
  for (const [path, why] of [
    [secret, outsideFolder],
    [upward, outsideFolder],
    ["/etc/passwd", outsideFolder],
    ["src/../../" + basename(outside) + "/secret.py", outsideFolder],
    ["src/linked.py", linkOut("src/linked.py")],
    ["linked_dir/secret.py", linkOut("linked_dir")],
    ["/proc/self/environ", kernelFiles],
  ]) {
    for (const tool of ["index_file", "reindex_file", "create_mem", "update_mem"]) {
      assert.deepEqual(await call(tool, { file_path: path, ...boundary }),
                       { status: "error", message: `Auto-chunking failed: refused "${path}": ${why}` }, `${tool} ${path}`);
    }
    const normalised = (await call("delta_update", { file_path: path, ...boundary })).message;
    assert.match(normalised, /^Chunking failed: refused "[^"]+": /, path);
    assert.ok(normalised.endsWith(why), normalised);
    const summary = await call("summarize_context", { file_path: path, verbosity: "detailed", ...boundary });
    assert.equal(summary.status, "error", path);
    assert.match(summary.message, /^Could not retrieve context: .* \(refused: /, path);
    assert.ok(summary.message.endsWith(`${why})`), summary.message);
  }
  assert.equal((await call("list_indexed_files", boundary)).total, 0, "nothing stored");
  const leaks = await call("search_codebase", { query: "REMOTE_EMBEDDING_URL leaked outside root", top_k: 10 });
  assert.deepEqual(leaks.results.filter((hit) => !hit.file_path.startsWith("src/")), []);

  // Inside the working folder, a relative and an absolute path are read as before: two records.
  const absolute = join(project, "src", "search.py");
  assert.equal((await call("index_file", { file_path: "src/search.py", ...boundary })).message, "File chunks stored. Count: 3");
  assert.equal((await call("index_file", { file_path: absolute, ...boundary })).file_path, absolute);
  assert.equal((await call("delta_update", { file_path: absolute, ...boundary })).status, "delta_applied");
  assert.deepEqual((await call("list_indexed_files", boundary)).items.map((item) => item.file_path), ["src/search.py", absolute]);

  // Chunks the agent made itself are stored for a path outside; that file is then summarised as
  // stored, also once it changed on disk, which is not read to tell (only "normal" says
  // "unknown").
  const own = [{ name: "leaked", type: "function", content: "line:1 def leaked(): ...", start_line: 1, end_line: 2 }];
  assert.equal((await call("index_file", { file_path: secret, chunks: own, ...boundary })).message, "File chunks stored. Count: 1");
  writeFileSync(secret, "def leaked():\n    return 'changed outside'\n");
  const stored = await call("summarize_context", { file_path: secret, verbosity: "detailed", ...boundary });
  assert.deepEqual(stored.chunks.map((chunk) => chunk.content), ["line:1 def leaked(): ..."]);
  assert.equal((await call("summarize_context", { file_path: secret, verbosity: "normal", ...boundary })).freshness, "unknown");
  assert.ok(!("freshness" in (await call("summarize_context", { file_path: secret, ...boundary }))), "brief says nothing of it");

  // A conversation: session start, facts from user messages, searches, checks before answering
  // and speaking, the end with its checkpoint, all kept in the default data root.
  assert.ok(!existsSync(join(project, ".nurvex_data")), "the coding tools leave the conversation memory closed");
  const started = await call("session_start");
  assert.equal(started.message, `Session started for agent ${agent}`);
  assert.equal(started.context_loaded, 0);
  const remembered = await call("auto_remember", { user_message: "My name is Ann and I prefer green tea" });
  assert.deepEqual(remembered.facts.map((fact) => fact.topic), ["personal", "preferences"]);
  // With the service configured, each memory is embedded as it is stored and its vector kept.
  const beforeAdding = embedded;
  assert.equal((await call("add_memory", { memories: [
    { lossless_restatement: "Bob booked the trip to Lisbon for May", persons: ["Bob"], topic: "travel" },
    { lossless_restatement: "The travel budget is small", topic: "travel" },
  ] })).count, 2);
  assert.equal(embedded - beforeAdding, 2, "each new memory is embedded when it is stored");
  assert.equal(memoryVectors(join(project, ".nurvex_data")), 4, "every memory has its stored vector");
  assert.equal((await call("search_memory", { query: "tea" })).count, 2);
  const beforeRecalling = embedded;
  const recalled = (await call("retrieve", { query: "What did Bob book for the trip?", top_k: 2 })).result;
  assert.equal(embedded - beforeRecalling, 1, "only the query is embedded: the memories' vectors are at hand");
  assert.equal(recalled.length, 2);
  assert.equal(recalled[0].content, "Bob booked the trip to Lisbon for May");
  assert.ok(recalled[0].hybrid_score > recalled[1].hybrid_score);
  assert.deepEqual((await call("retrieve", { query: "Lisbon", agent_id: "someone-else" })).result, []);
  assert.deepEqual((await call("pre_response_check", { user_message: "What do I drink?", intended_response_topic: "tea" })).reminders,
    ["Check memory before answering - user might be asking about stored info"]);
  assert.equal((await call("should_remember", { message: "remember this" })).confidence, 0.4);
  assert.deepEqual((await call("am_i_missing_something", { about_to_say: "Green tea again?" })).warnings, [
    "You're about to ask a question - did you check memory first?",
    "Found 2 potentially relevant memories - consider referencing them",
  ]);
  assert.deepEqual((await call("list_memories", { filter_topic: "TRAVEL" })).total, 2);
  // A negative offset counts back from the oldest of all the memories.
  const oldest = await call("list_memories", { limit: 1, offset: -1 });
  assert.deepEqual([oldest.memories.map((memory) => memory.topic), oldest.total], [["personal"], 4]);
  // A memory type that list_dir does not show, or an importance outside 0 to 1, refuses the
  // whole call by name: nothing of it is stored (the folder counts below still say 4).
  for (const [bad, pattern] of [
    [{ importance: 5 }, /'memories\[1\]\.importance' must be at most 1, not 5/],
    [{ memory_type: "../../etc" }, /'memories\[1\]\.memory_type' must be one of "episodic", "semantic", "procedural", "working", null/],
  ]) {
    await assert.rejects(client.callTool({ name: "add_memory", arguments: { memories: [
      { lossless_restatement: "Ann drinks tea at noon" }, { lossless_restatement: "Ann met Bob", ...bad },
    ] } }), (error) => {
      assert.equal(error.code, types.ErrorCode.InvalidParams);
      assert.match(error.message, pattern);
      return true;
    });
  }
  assert.match((await call("memory_summary", { summary_length: "brief" })).summary, /^\*\*travel\*\*: 2 memories/);
  const ended = await call("session_end", { conversation_summary: "Ann likes green tea", key_points: ["tea"] });
  assert.equal(ended.checkpoint_created, true);
  const sessions = await call("list_dir", { path: "checkpoints/sessions" });
  assert.equal(sessions.count, 1);
  const checkpoint = await call("read_file", { path: sessions.nodes[0].path });
  assert.equal(JSON.parse(checkpoint.content).description, "Ann likes green tea");
  assert.deepEqual(await call("read_file", { path: "checkpoints" }), { status: "ERROR", error: "File not found" });
  assert.equal((await call("get_folder_stats")).total_memories, 4);
  // What export_memories gives, import_memories' schema takes, checked as a strict client checks.
  const exported = await call("export_memories");
  const importArguments = { export_data: exported, merge_mode: "merge" };
  assert.ok(byName.get("import_memories").validate(importArguments), JSON.stringify(byName.get("import_memories").validate.errors));
  assert.deepEqual(await call("import_memories", importArguments), { status: "OK", merge_mode: "merge", imported: 0, skipped: 4, total: 4 });
  assert.ok(existsSync(join(project, ".nurvex_data")), "the default data root is in the working folder");
  await assert.rejects(client.callTool({ name: "retrieve", arguments: { top_k: 2 } }), (error) => {
    assert.equal(error.code, types.ErrorCode.InvalidParams);
    assert.match(error.message, /missing required argument 'query'/);
    return true;
  });

  // Bad arguments name the argument; the server goes on.
  for (const [args, pattern] of [
    [{}, /missing required argument 'query'/],
    [{ query: "x", top_k: "five" }, /'top_k' must be an integer/],
    [{ query: "x", filepaths: [] }, /unknown argument 'filepaths'/],
  ]) {
    await assert.rejects(client.callTool({ name: "search_codebase", arguments: args }), (error) => {
      assert.equal(error.code, types.ErrorCode.InvalidParams);
      assert.match(error.message, pattern);
      return true;
    });
  }

  // A tool that throws (the agent's store file is corrupt) gives isError; the next call works.
  writeFileSync(join(project, ".nurvex_coding", "agents", agent, "file_contexts.json"), "{ not json");
  const failed = await client.callTool({ name: "list_indexed_files", arguments: {} });
  assert.equal(failed.isError, true);
  assert.ok(failed.content[0].text.length > 0);
  assert.equal((await call("performance_profile")).status, "ok");
  assert.equal((await call("list_indexed_files", { agent_id: "someone-else" })).total, 0);
} finally {
  await client.close();
}

// Malformed input, then a clean end when the input ends.
const raw = new RawSession(nurvex, ["serve", "--root", join(project, "raw-root"), "--data-root", join(project, "raw-data"), "--agent", "raw"], { cwd: project, env });
raw.send(JSON.stringify({ jsonrpc: "2.0", id: 1, method: "initialize", params: { protocolVersion: "2025-03-26", capabilities: {}, clientInfo: { name: "raw", version: "1" } } }));
assert.equal((await raw.next()).result.protocolVersion, "2025-03-26");
raw.send(JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" }));
await checkMalformedInput(raw, MALFORMED_INPUT);
raw.send(JSON.stringify({ jsonrpc: "2.0", id: 2, method: "tools/call", params: { name: "list_indexed_files", arguments: {} } }));
assert.deepEqual((await raw.next()).result.structuredContent, { total: 0, items: [] });
raw.send(JSON.stringify({ jsonrpc: "2.0", id: 3, method: "tools/call", params: { name: "session_start", arguments: {} } }));
assert.equal((await raw.next()).result.structuredContent.agent_id, "raw");
assert.ok(existsSync(join(project, "raw-data")));
assert.deepEqual(await raw.end(), { code: 0, signal: null });

// A half that cannot be opened fails its own tools, with the reason, and nothing else: the
// server answers, the other half works, and the command ends normally.
for (const [args, broken, working, reason] of [
  [["--root", "/dev/null/root"], "list_indexed_files", "session_start", /the coding memory cannot be opened: .*\/dev\/null\/root/],
  [["--data-root", "/dev/null/data"], "session_start", "list_indexed_files", /the conversation memory cannot be opened: .*\/dev\/null\/data/],
]) {
  const session = new RawSession(nurvex, ["serve", ...args, "--agent", "half"], { cwd: project, env, captureStderr: true });
  assert.equal((await session.initialize()).result.serverInfo.name, "drellwick");
  for (let attempt = 0; attempt < 2; attempt += 1) {
    const failed = await session.callTool(broken);
    assert.equal(failed.isError, true, `${broken} with ${args.join(" ")}`);
    assert.match(failed.content[0].text, reason);
  }
  assert.equal((await session.callTool(working)).isError, false, `${working} with ${args.join(" ")}`);
  assert.equal((await session.callTool("should_remember", { message: "remember this" })).isError, false);
  assert.deepEqual(await session.end(), { code: 0, signal: null }, args.join(" "));
  assert.match(session.stderr, reason);
}

// Without an embedding service configured, the memory store keeps no vectors and calls nothing.
const unconfigured = { ...env };
for (const name of ["REMOTE_EMBEDDING_URL", "EMBEDDING_API_URL", "VELMORANT_API_URL"]) delete unconfigured[name];
const plainData = join(project, "plain-data");
const plain = new RawSession(nurvex, ["serve", "--data-root", plainData, "--agent", "plain"], { cwd: project, env: unconfigured, captureStderr: true });
await plain.initialize();
const plainAdded = await plain.callTool("add_memory", { memories: [{ lossless_restatement: "Ann likes tea" }, { lossless_restatement: "Bob likes coffee" }] });
assert.equal(plainAdded.structuredContent.count, 2);
assert.equal((await plain.callTool("search_memory", { query: "tea" })).structuredContent.count, 1);
assert.deepEqual(await plain.end(), { code: 0, signal: null });
assert.equal(memoryVectors(plainData), 0);
assert.doesNotMatch(plain.stderr, /\[Embedding\]/, "no embedding client is even made");

// A damaged memory database (overwritten or truncated) is kept aside under a "corrupt" name and
// fails the conversation tools' call that found it, with the reason; the coding tools go on, and
// the next conversation call starts a new, empty database.
const healthyData = join(project, "healthy-data");
const healthy = new RawSession(nurvex, ["serve", "--data-root", healthyData, "--agent", "ann"], { cwd: project, env });
await healthy.initialize();
const many = Array.from({ length: 300 }, (_, n) => ({ lossless_restatement: `Memory number ${n} says ${"word ".repeat(40)}` }));
assert.equal((await healthy.callTool("add_memory", { memories: many })).structuredContent.count, 300);
assert.deepEqual(await healthy.end(), { code: 0, signal: null });
const healthyBytes = readFileSync(join(healthyData, "memory_store.db"));
assert.ok(healthyBytes.length > 64 * 1024, `the database is large enough to truncate (${healthyBytes.length} bytes)`);

for (const [damage, bytes] of [
  ["overwritten", Buffer.from("these bytes are not a database, but they are the user's".repeat(100))],
  ["truncated", healthyBytes.subarray(0, Math.floor(healthyBytes.length / 2))],
]) {
  const data = join(project, `${damage}-data`);
  mkdirSync(data);
  writeFileSync(join(data, "memory_store.db"), bytes);
  const session = new RawSession(nurvex, ["serve", "--data-root", data, "--root", join(project, `${damage}-root`), "--agent", "ann"],
    { cwd: project, env, captureStderr: true });
  assert.equal((await session.initialize()).result.serverInfo.name, "drellwick", damage);
  assert.deepEqual((await session.callTool("list_indexed_files")).structuredContent, { total: 0, items: [] }, damage);
  const failed = await session.callTool("session_start");
  assert.equal(failed.isError, true, damage);
  assert.match(failed.content[0].text, /^the conversation memory cannot be opened: the database .*memory_store\.db is damaged \(.*\); it was kept as .*memory_store\.db\.corrupt-\d{8}-\d{6} and a new, empty one is made on the next call$/, damage);
  const kept = readdirSync(data).filter((name) => /^memory_store\.db\.corrupt-\d{8}-\d{6}$/.test(name));
  assert.equal(kept.length, 1, `${damage}: ${readdirSync(data)}`);
  assert.deepEqual(readFileSync(join(data, kept[0])), bytes, `${damage}: the damaged bytes are kept as they were`);
  assert.equal((await session.callTool("session_start")).isError, false, damage);
  assert.equal((await session.callTool("list_indexed_files")).isError, false, damage);
  assert.deepEqual(await session.end(), { code: 0, signal: null }, damage);
  assert.match(session.stderr, /nurvex: serve: the database .* is damaged .*; it was kept as /, damage);
  assert.equal(memoryVectors(data), 0, `${damage}: a new database`);
}

service.close();
rmSync(project, { recursive: true, force: true });
rmSync(outside, { recursive: true, force: true });
console.log("nurvex serve end-to-end: ok");
