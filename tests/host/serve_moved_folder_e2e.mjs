// `nurvex serve` whose working folder is renamed or deleted while it runs: every tool that works
// on a store, coding or conversation, answers an error naming the folder, instead of writing into
// the moved folder or into a deleted database; the old path is never made again; a folder renamed
// back is the server's folder again. Tools that need no store still answer. No embedding service
// is configured: nothing is embedded and nothing leaves the machine.
// Usage: node serve_moved_folder_e2e.mjs NURVEX_PROGRAM
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, realpathSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

import { RawSession } from "../support/mcp_client.mjs";

const nurvex = resolve(process.argv[2]);
const env = { ...process.env };
for (const name of ["REMOTE_EMBEDDING_URL", "EMBEDDING_API_URL", "VELMORANT_API_URL"]) delete env[name];

const base = realpathSync(mkdtempSync(join(tmpdir(), "nurvex-moved-")));

// A project folder with one source file, and a server started in it (as most clients start it,
// or with --project from "/").
async function serverIn(name, { withProject = false } = {}) {
  const folder = join(base, name);
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "app.py"), "def start_app(port):\n    return port\n");
  const args = withProject ? ["serve", "--project", folder] : ["serve"];
  const session = new RawSession(nurvex, args, { cwd: withProject ? "/" : folder, env, captureStderr: true });
  await session.initialize();
  return { folder, session };
}

const memory = (text) => ({ memories: [{ lossless_restatement: text }] });
const answerText = (result) => result.content?.[0]?.text ?? "";
const gone = (folder) => `the working folder "${folder}" is gone (renamed, moved or deleted since the server started); start the server again in the project's folder`;

// What a server started anew in the folder finds stored there for the agent.
async function storedIn(folder, agent) {
  const session = new RawSession(nurvex, ["serve", "--agent", agent], { cwd: folder, env, captureStderr: true });
  await session.initialize();
  const memories = await session.callTool("list_memories", { limit: 100 });
  const files = await session.callTool("list_indexed_files", {});
  await session.end();
  assert.equal(memories.isError, false, answerText(memories));
  return {
    memories: memories.structuredContent.memories.map((item) => item.lossless_restatement).sort(),
    files: files.structuredContent.items.map((item) => item.file_path),
  };
}

// Every tool that needs a store fails naming the folder; one that needs none still answers.
async function expectGone(session, folder) {
  for (const [tool, args] of [["index_file", { file_path: "app.py" }], ["cache_stats", {}],
                              ["search_codebase", { query: "start app" }], ["add_memory", memory("said after the move")],
                              ["retrieve", { query: "said after the move" }], ["session_start", {}]]) {
    const result = await session.callTool(tool, args);
    assert.equal(result.isError, true, `${tool}: ${JSON.stringify(result)}`);
    assert.equal(answerText(result), gone(folder), tool);
  }
  const check = await session.callTool("should_remember", { message: "I prefer tabs" });
  assert.equal(check.isError, false, answerText(check));
}

try {
  // Renamed: the moved folder keeps what was stored before, and gets nothing after; the old
  // path stays absent. Renamed back, the folder is the server's again.
  {
    const { folder, session } = await serverIn("renamed");
    assert.equal((await session.callTool("index_file", { file_path: "app.py" })).isError, false);
    assert.equal((await session.callTool("add_memory", memory("said before the move"))).structuredContent.status, "OK");
    const moved = join(base, "renamed-elsewhere");
    renameSync(folder, moved);
    await expectGone(session, folder);
    assert.ok(!existsSync(folder), "the old path is not made again");
    assert.deepEqual(await storedIn(moved, "renamed"), { memories: ["said before the move"], files: ["app.py"] });

    renameSync(moved, folder);
    const back = await session.callTool("add_memory", memory("said once back"));
    assert.equal(back.structuredContent?.status, "OK", answerText(back));
    assert.equal((await session.end()).code, 0);
    assert.deepEqual((await storedIn(folder, "renamed")).memories, ["said before the move", "said once back"]);
  }

  // Deleted: nothing is reported stored into the deleted database, nothing is made at the path,
  // and a new folder made at the path is not the server's folder.
  for (const withProject of [false, true]) {
    const { folder, session } = await serverIn(withProject ? "deleted-project" : "deleted", { withProject });
    assert.equal((await session.callTool("add_memory", memory("said before the delete"))).structuredContent.status, "OK");
    assert.equal((await session.callTool("index_file", { file_path: "app.py" })).isError, false);
    rmSync(folder, { recursive: true });
    await expectGone(session, folder);
    assert.ok(!existsSync(folder), "the deleted path is not made again");

    mkdirSync(folder);
    await expectGone(session, folder);
    assert.deepEqual(readdirSync(folder), [], "nothing is stored in a new folder at the old path");
    assert.equal((await session.end()).code, 0);
  }
} finally {
  rmSync(base, { recursive: true, force: true });
}
console.log("serve moved folder: passed");
