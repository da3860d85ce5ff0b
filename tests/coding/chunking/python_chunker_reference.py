"""Reference chunker for the differential test, on CPython's own ast module.

Usage: python3 python_chunker_reference.py TOKEN_RATIO < LIST_OF_FILES
Reads one file path per line and prints one JSON object per line: {"file": FILE, "chunks": [...]} with the chunks as
PythonChunker gives them, or {"file": FILE, "skipped": REASON} for a file that is not UTF-8.
Files that do not parse, or yield no chunk, get the whole-file chunk.
"""

import ast
import hashlib
import json
import sys
from collections import deque

DEFINITIONS = (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)
FUNCTIONS = (ast.FunctionDef, ast.AsyncFunctionDef)


def split_lines(text):
    if not text:
        return []
    lines = text.replace("\r\n", "\n").replace("\r", "\n").split("\n")
    if lines[-1] == "":
        lines.pop()
    return lines


def make_chunk(ratio, content, chunk_type, name, start, end, language, **further):
    lines = split_lines(content)
    numbered = " ".join("line:%d %s" % (start + k, line) for k, line in enumerate(lines))
    chunk = {
        "hash_id": hashlib.sha256(" ".join(content.split()).encode("utf-8")).hexdigest(),
        "content": numbered,
        "type": chunk_type,
        "name": name,
        "start_line": start,
        "end_line": end,
        "language": language,
        "token_count": int(len(numbered) * ratio),
    }
    chunk.update(further)
    return chunk


def whole_file_chunk(ratio, content, path):
    name = path.split("/")[-1] if path else "unknown"
    return [make_chunk(ratio, content, "file", name, 1, len(split_lines(content)), "text")]


def get_signature(node):
    if not isinstance(node, FUNCTIONS):
        return ""
    try:
        return ast.unparse(node).split("\n")[0].rstrip(":")
    except Exception:
        return node.name


def get_parameters(node):
    if not isinstance(node, FUNCTIONS):
        return []
    records = []
    for arg in node.args.args:
        record = {"name": arg.arg}
        if arg.annotation is not None:
            try:
                record["type"] = ast.unparse(arg.annotation)
            except Exception:
                pass
        records.append(record)
    return records


def get_return_type(node):
    if isinstance(node, FUNCTIONS) and node.returns is not None:
        try:
            return ast.unparse(node.returns)
        except Exception:
            return ""
    return ""


def get_calls(node):
    calls = []
    for sub in ast.walk(node):
        if not isinstance(sub, ast.Call):
            continue
        try:
            passed = [ast.unparse(a) for a in sub.args]
            passed += ["%s=%s" % (k.arg, ast.unparse(k.value)) for k in sub.keywords if k.arg]
            calls.append({
                "target": ast.unparse(sub.func),
                "line": getattr(sub, "lineno", None) or node.lineno,
                "parameters_passed": ", ".join(passed),
            })
        except Exception:
            pass
    return calls


def get_external_imports(tree):
    names = set()
    for sub in ast.walk(tree):
        if isinstance(sub, ast.Import):
            names.update(alias.name.split(".")[0] for alias in sub.names)
        elif isinstance(sub, ast.ImportFrom) and sub.level == 0 and sub.module:
            names.add(sub.module.split(".")[0])
    return sorted(names)


def block_type(statements):
    kinds = set()
    for statement in statements:
        if isinstance(statement, (ast.Import, ast.ImportFrom)):
            kinds.add("import")
        elif isinstance(statement, ast.Assign):
            kinds.add("assignment")
    if len(kinds) == 2:
        return "mixed"
    return kinds.pop() if kinds else "block"


def chunk_file(ratio, content, path):
    try:
        tree = ast.parse(content)
    except SyntaxError:
        return whole_file_chunk(ratio, content, path)
    lines = split_lines(content)
    imports = get_external_imports(tree)
    chunks = []

    def segment(start, end):
        return "\n".join(lines[start - 1:end])

    def process_nodes(nodes, prefix=""):
        buffer = []

        def flush():
            if not buffer:
                return
            start = buffer[0].lineno
            end = max(statement.end_lineno for statement in buffer)
            calls = []
            for statement in buffer:
                calls.extend(get_calls(statement))
            chunks.append(make_chunk(
                ratio, segment(start, end), block_type(buffer),
                prefix + ".block" if prefix else "block", start, end, "python",
                calls=calls, external_imports=imports))
            buffer.clear()

        for node in nodes:
            if isinstance(node, DEFINITIONS):
                flush()
                name = prefix + "." + node.name if prefix else node.name
                if isinstance(node, ast.ClassDef):
                    chunk_type = "class"
                else:
                    chunk_type = "method" if prefix else "function"
                chunks.append(make_chunk(
                    ratio, segment(node.lineno, node.end_lineno), chunk_type, name,
                    node.lineno, node.end_lineno, "python",
                    signature=get_signature(node), parameters=get_parameters(node),
                    return_type=get_return_type(node), calls=get_calls(node),
                    external_imports=imports))
                body = node.body
                if len(body) > 1 or (len(body) == 1 and not isinstance(body[0], (ast.Pass, ast.Expr))):
                    process_nodes(body, name)
            else:
                buffer.append(node)
                if buffer[-1].end_lineno - buffer[0].lineno + 1 >= 100:
                    flush()
        flush()

    process_nodes(tree.body)
    return chunks or whole_file_chunk(ratio, content, path)


def main():
    ratio = float(sys.argv[1])
    sys.setrecursionlimit(10000)
    for path in sys.stdin.read().splitlines():
        with open(path, "rb") as handle:
            data = handle.read()
        try:
            content = data.decode("utf-8")
        except UnicodeDecodeError:
            print(json.dumps({"file": path, "skipped": "not UTF-8"}))
            continue
        print(json.dumps({"file": path, "chunks": chunk_file(ratio, content, path)}))


if __name__ == "__main__":
    main()
