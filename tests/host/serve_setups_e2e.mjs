// `nurvex serve` in the setups clients make, with the official MCP TypeScript SDK and raw lines:
// a client that starts its servers in "/" with --project naming the project; a path through a
// symbolic link followed by ".."; arguments as clients write them (whole numbers as floats, an
// empty agent_id); and a store whose file contexts hold a record no reader can use, which every
// tool and command then names. The embedding service is a fake one on 127.0.0.1.
// Usage: node serve_setups_e2e.mjs NURVEX_PROGRAM
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import { basename, join, resolve } from "node:path";

import { loadSdk, RawSession } from "../support/mcp_client.mjs";

const nurvex = resolve(process.argv[2]);
const { Client, StdioClientTransport } = loadSdk();

const service = http.createServer((request, response) => {
  request.resume();
  request.on("end", () => {
    response.writeHead(200, { "content-type": "application/json" });
    response.end(JSON.stringify([0.6, 0.8, 0, 0]));
  });
});
await new Promise((done) => service.listen(0, "127.0.0.1", done));
const env = { ...process.env, REMOTE_EMBEDDING_URL: `http://127.0.0.1:${service.address().port}/embed` };

const project = realpathSync(mkdtempSync(join(tmpdir(), "nurvex-setups-")));
const outside = realpathSync(mkdtempSync(join(tmpdir(), "nurvex-setups-outside-")));
const agent = basename(project);
const write = (path, text) => {
  mkdirSync(join(project, path, ".."), { recursive: true });
  writeFileSync(join(project, path), text);
};
write("src/app.py", "def start_app(port):\n    return port\n");
write("top_only.py", "def root_top():\n    return 'the top folder'\n");
write("pkg/top_only.py", "def pkg_top():\n    return 'the package'\n");
mkdirSync(join(project, "pkg/sub2"));
symlinkSync("pkg/sub2", join(project, "lnk"));
writeFileSync(join(outside, "secret.py"), "def secret():\n    return 'outside'\n");

// `nurvex ARGS` in the project, as a user runs it; resolves with its exit code and output. (Not
// spawnSync: the embedding service runs on this process's event loop.)
const run = (args) =>
  new Promise((done) => {
    const child = spawn(nurvex, args, { cwd: project, env, stdio: ["ignore", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (part) => (stdout += part));
    child.stderr.on("data", (part) => (stderr += part));
    child.on("close", (status) => done({ status, stdout, stderr }));
  });

const rootWasThere = existsSync("/.nurvex_coding") || existsSync("/.nurvex_data");
const client = new Client({ name: "nurvex-setups", version: "1.0.0" });
try {
  // A client that starts its servers in "/": --project makes the project the server's folder.
  await client.connect(new StdioClientTransport({
    command: nurvex, args: ["serve", "--project", project], cwd: "/", env, stderr: "ignore",
  }));
  const call = async (name, args) => {
    const result = await client.callTool({ name, arguments: args });
    assert.equal(result.isError, false, `${name}: ${result.content?.[0]?.text}`);
    return result.structuredContent;
  };
  const { tools } = await client.listTools();
  const byName = new Map(tools.map((tool) => [tool.name, tool]));
  assert.equal(byName.get("index_file").inputSchema.properties.agent_id.default, agent);
  assert.equal(byName.get("index_file").inputSchema.properties.agent_id.minLength, 1);
  assert.equal(byName.get("am_i_missing_something").inputSchema.properties.agent_id.minLength, undefined);

  assert.equal((await call("index_file", { file_path: "src/app.py" })).file_path, "src/app.py");
  assert.ok(existsSync(join(project, ".nurvex_coding", "agents", agent, "file_contexts.json")));
  const refused = await call("index_file", { file_path: join(outside, "secret.py") });
  assert.equal(refused.message,
               `Auto-chunking failed: refused "${join(outside, "secret.py")}": it lies outside the working folder "${project}"`);
  assert.equal((await call("session_start", {})).message, `Session started for agent ${agent}`);
  assert.ok(existsSync(join(project, ".nurvex_data", "memory_store.db")));
  if (!rootWasThere) assert.ok(!existsSync("/.nurvex_coding") && !existsSync("/.nurvex_data"), "nothing made in /");

  // "lnk/../top_only.py" is stored as "top_only.py": that file is read, not the top_only.py
  // beside the link's target, which the system would reach through the link.
  assert.equal((await call("index_file", { file_path: "lnk/../top_only.py" })).file_path, "top_only.py");
  const stored = await call("summarize_context", { file_path: "top_only.py", verbosity: "detailed" });
  assert.deepEqual(stored.chunks.map((chunk) => chunk.name), ["root_top", "root_top.block"]);
  assert.equal((await call("delta_update", { file_path: "lnk/../top_only.py" })).chunks_unchanged, 2);
  assert.match((await run(["index", "top_only.py"])).stdout, /^indexed 0 files \(0 chunks\), 1 unchanged, /);
  // A path that ends in a separator (or "/.") names the file its normalised spelling names, the
  // record it is stored under: that file is read, in its language, by every tool that reads one.
  write("notes.md", "# Notes\n");
  for (const [spelling, file, language, chunks] of [
    ["top_only.py/", "top_only.py", "python", ["root_top", "root_top.block"]],
    ["top_only.py/.", "top_only.py", "python", ["root_top", "root_top.block"]],
    ["pkg/top_only.py/", "pkg/top_only.py", "python", ["pkg_top", "pkg_top.block"]],
    ["notes.md/", "notes.md", "markdown", ["notes.md"]],
  ]) {
    assert.deepEqual(await call("index_file", { file_path: spelling }),
                     { file_path: file, message: `File chunks stored. Count: ${chunks.length}` });
    assert.equal((await call("remove_index", { file_path: spelling })).result, true, spelling);
    assert.equal((await call("summarize_context", { file_path: spelling })).language, language, spelling);
    assert.equal((await call("delta_update", { file_path: spelling })).chunks_unchanged, chunks.length, spelling);
    const stored = await call("summarize_context", { file_path: file, verbosity: "detailed" });
    assert.deepEqual([stored.language, stored.chunks.map((chunk) => chunk.name)], [language, chunks], spelling);
  }
  // Chunks given for such a path are stored in the language of the file it names.
  await call("index_file", { file_path: "given.py/", chunks: [{ content: "x = 1", type: "block" }] });
  assert.equal((await call("summarize_context", { file_path: "given.py" })).language, "python");
  // What the normalised path does not name is not found, by the path as the caller wrote it.
  assert.deepEqual(await call("index_file", { file_path: "gone.py/" }),
                   { status: "error", message: "File not found for auto-chunking: gone.py/" });
  assert.deepEqual(await call("delta_update", { file_path: "gone.py/" }),
                   { status: "error", message: "File not found: gone.py" });
} finally {
  await client.close();
}

// A project folder the server cannot enter stops it at once, naming the folder.
const missing = spawnSync(nurvex, ["serve", "--project", join(outside, "missing")], { cwd: "/", env, encoding: "utf8", input: "" });
assert.equal(missing.status, 1);
assert.match(missing.stderr, /cannot serve the project folder ".*missing": No such file or directory/);

// Arguments as clients write them: a whole number as a float is an integer, a fraction is not,
// and an empty agent_id names no agent (except where the tool gives "" a meaning).
const raw = new RawSession(nurvex, ["serve", "--project", project], { cwd: "/", env });
try {
  await raw.initialize();
  let id = 100;
  const callRaw = async (name, argumentsText) => {
    raw.send(`{"jsonrpc": "2.0", "id": ${++id}, "method": "tools/call", "params": {"name": "${name}", "arguments": ${argumentsText}}}`);
    const answer = await raw.next();
    assert.equal(answer.id, id);
    return answer;
  };
  const invalid = (answer, message) => {
    assert.equal(answer.error?.code, -32602, JSON.stringify(answer));
    assert.equal(answer.error.message, message);
  };
  assert.equal((await callRaw("search_codebase", '{"query": "start app", "top_k": 1.0}')).result.structuredContent.count, 1);
  assert.equal((await callRaw("list_memories", '{"limit": 2e0, "offset": -0.0}')).result.isError, false);
  invalid(await callRaw("search_codebase", '{"query": "app", "top_k": 2.5}'),
          "Invalid arguments for tool 'search_codebase': 'top_k' must be an integer, not a number");
  invalid(await callRaw("search_codebase", '{"query": "app", "top_k": 1e300}'),
          "Invalid arguments for tool 'search_codebase': 'top_k' is out of range");
  for (const [tool, args] of [["index_file", '"file_path": "src/app.py"'], ["list_indexed_files", ""],
                              ["add_memory", '"memories": [{"content": "kept nowhere"}]']]) {
    invalid(await callRaw(tool, `{"agent_id": ""${args ? ", " + args : ""}}`),
            `Invalid arguments for tool '${tool}': 'agent_id' must not be empty`);
  }
  assert.ok(!existsSync(join(project, ".nurvex_coding", "agents", "file_contexts.json")), "nothing written into agents/");
  assert.equal((await callRaw("am_i_missing_something", '{"agent_id": "", "about_to_say": "Shall I?"}')).result.isError, false);
} finally {
  await raw.end();
}

// A record whose "file_path" is not text (null reads as missing, as before) in otherwise valid
// JSON: every tool that reads the stored files and every command fails naming the file.
const contexts = join(project, ".nurvex_coding", "agents", agent, "file_contexts.json");
const intact = readFileSync(contexts, "utf8");
for (const value of [5, ["src/app.py"], { path: "src/app.py" }]) {
  const member = JSON.stringify(value);
  const records = JSON.parse(intact);
  records[0].file_path = value;
  writeFileSync(contexts, JSON.stringify(records, null, 2));
  const named = `${contexts} holds a record whose "file_path" is not text`;
  const session = new Client({ name: "nurvex-setups-damaged", version: "1.0.0" });
  await session.connect(new StdioClientTransport({ command: nurvex, args: ["serve"], cwd: project, env, stderr: "ignore" }));
  try {
    for (const [tool, args] of [["search_codebase", { query: "start app" }], ["list_indexed_files", {}],
                                ["cache_stats", {}], ["index_file", { file_path: "src/app.py" }],
                                ["remove_index", { file_path: "src/app.py" }], ["usage_analysis", { file_path: "src/app.py" }]]) {
      const result = await session.callTool({ name: tool, arguments: args });
      assert.equal(result.isError, true, `${member}: ${tool}: ${JSON.stringify(result)}`);
      assert.equal(result.content[0].text, named, `${member}: ${tool}`);
    }
  } finally {
    await session.close();
  }
  for (const command of [["search", "start app"], ["stats"], ["index"]]) {
    const result = await run(command);
    assert.equal(result.status, 1, `${member}: nurvex ${command[0]}: ${result.stdout}`);
    assert.ok(result.stderr.includes(`nurvex: ${command[0]}: ${named}\n`), `${member}: nurvex ${command[0]}: ${result.stderr}`);
  }
}
writeFileSync(contexts, intact);
assert.equal((await run(["stats"])).status, 0, "mended, the store reads again");

service.close();
rmSync(project, { recursive: true, force: true });
rmSync(outside, { recursive: true, force: true });
console.log("serve setups: passed");
