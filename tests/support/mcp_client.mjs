// Shared pieces of the end-to-end tests that drive an MCP server over stdio: the official
// TypeScript SDK (installed by scripts/setup into the build tree, found through
// NURVEX_MCP_SDK_DIR) and a raw line session for what the SDK never sends (malformed input).
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import readline from "node:readline";

export function loadSdk() {
  const dir = process.env.NURVEX_MCP_SDK_DIR;
  if (!dir) throw new Error("NURVEX_MCP_SDK_DIR is not set: run scripts/setup, which installs the MCP SDK");
  const require = createRequire(dir.endsWith("/") ? dir : dir + "/");
  // The SDK's own JSON Schema validator (a dependency of it), for the drafts that hosts use.
  const classOf = (module) => module.default ?? module;
  return {
    Client: require("@modelcontextprotocol/sdk/client/index.js").Client,
    StdioClientTransport: require("@modelcontextprotocol/sdk/client/stdio.js").StdioClientTransport,
    types: require("@modelcontextprotocol/sdk/types.js"),
    schemaValidators: { "draft-07": classOf(require("ajv")), "2020-12": classOf(require("ajv/dist/2020")) },
  };
}

// Checks every tool's input schema as a strict client does: each draft's validator in strict mode
// compiles it (a keyword whose type the schema does not name, such as "items" without "type":
// "array", is refused). Returns the tools by name, each with `validate`, the 2020-12 validator
// of its arguments.
export function checkToolSchemas(schemaValidators, tools) {
  const byName = new Map();
  for (const tool of tools) {
    if (typeof tool.description !== "string" || tool.description.length === 0) {
      throw new Error(`tool ${tool.name} has no description`);
    }
    if (tool.inputSchema?.type !== "object") throw new Error(`tool ${tool.name}: inputSchema is not an object schema`);
    let validate;
    for (const [draft, Ajv] of Object.entries(schemaValidators)) {
      try {
        validate = new Ajv({ strict: true }).compile(tool.inputSchema);
      } catch (error) {
        throw new Error(`tool ${tool.name}: inputSchema refused in strict mode (${draft}): ${error.message}`);
      }
    }
    byName.set(tool.name, { ...tool, validate });
  }
  return byName;
}

// The server as a child process spoken to line by line. Every line it writes to stdout must be
// one JSON message; stderr is passed through for the test log, or kept in `stderr` when the
// options say captureStderr.
export class RawSession {
  constructor(command, args = [], { captureStderr = false, ...options } = {}) {
    this.child = spawn(command, args, { stdio: ["pipe", "pipe", captureStderr ? "pipe" : "inherit"], ...options });
    this.stderr = "";
    if (captureStderr) this.child.stderr.on("data", (part) => (this.stderr += part));
    this.pending = [];
    this.waiters = [];
    this.exited = new Promise((resolve) => this.child.on("exit", (code, signal) => resolve({ code, signal })));
    readline.createInterface({ input: this.child.stdout }).on("line", (line) => {
      let message;
      try {
        message = JSON.parse(line);
      } catch {
        message = new Error(`not a JSON message on stdout: ${line}`);
      }
      const waiter = this.waiters.shift();
      if (waiter) waiter(message);
      else this.pending.push(message);
    });
  }

  send(text) {
    this.child.stdin.write(text + "\n");
  }

  async next() {
    const message = this.pending.length > 0 ? this.pending.shift() : await new Promise((resolve) => this.waiters.push(resolve));
    if (message instanceof Error) throw message;
    return message;
  }

  // Sends the handshake: initialize, then the initialized notification.
  async initialize() {
    this.send(JSON.stringify({ jsonrpc: "2.0", id: 0, method: "initialize", params: { protocolVersion: "2025-03-26", capabilities: {}, clientInfo: { name: "raw", version: "1" } } }));
    const answer = await this.next();
    this.send(JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" }));
    return answer;
  }

  // Calls a tool; resolves with the call's result (isError set when the tool failed).
  async callTool(name, args = {}) {
    const id = (this.lastId = (this.lastId ?? 0) + 1);
    this.send(JSON.stringify({ jsonrpc: "2.0", id, method: "tools/call", params: { name, arguments: args } }));
    const answer = await this.next();
    if (answer.id !== id || !answer.result) throw new Error(`tools/call ${name}: unexpected answer ${JSON.stringify(answer)}`);
    return answer.result;
  }

  // Closes the server's input; resolves with its exit code and signal.
  async end() {
    this.child.stdin.end();
    return this.exited;
  }
}

// Sends each malformed line and expects its error code and id, then checks that the server
// still answers a ping; a line with code null must get no answer at all. A ping is answered as
// soon as it is read, so its answer may come before the error's.
export async function checkMalformedInput(session, cases) {
  let next = 1000;
  for (const { line, code, id = null } of cases) {
    session.send(line);
    const pingId = next++;
    session.send(JSON.stringify({ jsonrpc: "2.0", id: pingId, method: "ping" }));
    const answers = [await session.next()];
    if (code !== null) answers.push(await session.next());
    const pong = answers.findIndex((answer) => answer.id === pingId && JSON.stringify(answer.result) === "{}");
    if (pong < 0) {
      throw new Error(`after ${JSON.stringify(line)} the ping was not answered: ${JSON.stringify(answers)}`);
    }
    answers.splice(pong, 1);
    if (code !== null && (answers[0].error?.code !== code || answers[0].id !== id)) {
      throw new Error(`for ${JSON.stringify(line)} expected error ${code} with id ${id}, got ${JSON.stringify(answers[0])}`);
    }
  }
}

// The malformed lines every server must survive, with the JSON-RPC error each gets, under any
// protocol version (an empty batch is refused even where batches are taken).
export const MALFORMED_INPUT = [
  { line: "this is not json", code: -32700 },
  { line: '{"jsonrpc": "2.0", "id": 1, "method": "ping"', code: -32700 },
  { line: "[]", code: -32600 },
  { line: '{"id": 5, "method": "ping"}', code: -32600, id: 5 },
  { line: '{"jsonrpc": "2.0", "id": 6, "method": "no/such/method"}', code: -32601, id: 6 },
  { line: '{"jsonrpc": "2.0", "id": 7, "method": "tools/call", "params": {"name": "no_such_tool"}}', code: -32602, id: 7 },
  { line: '{"jsonrpc": "2.0", "id": 8, "method": "tools/call", "params": {"arguments": {}}}', code: -32602, id: 8 },
  { line: '{"jsonrpc": "2.0", "method": "notifications/no_such_notification"}', code: null },
];
