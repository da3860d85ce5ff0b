"""Dumps what CPython's ast module makes of Python files, for the parser's differential test.

Usage: ast_oracle.py FILE...  Prints one JSON object per line and file:
  {"file", "error"} ("other" for a file that is not UTF-8 or that CPython fails on outside its
  grammar) and, when the file parses: "stmts" [kind, lineno, end_lineno] and
  "calls" [line, target, arguments] in ast.walk order, "defs" [kind, name, lineno, end_lineno,
  head, parameters, returns] and "annotations" (AnnAssign) in ast.walk order.
Rendering failures of ast.unparse (3.11 refuses some f-strings) give null.
"""
import ast
import json
import sys
import warnings


def render(node):
    try:
        return ast.unparse(node)
    except Exception:  # noqa: BLE001 - any failure of the oracle's renderer
        return None


def call_arguments(call):
    parts = []
    for a in call.args:
        text = render(a)
        if text is None:
            return None
        parts.append(text)
    for k in call.keywords:
        if k.arg is None:
            continue
        text = render(k.value)
        if text is None:
            return None
        parts.append(k.arg + "=" + text)
    return ", ".join(parts)


def definition_head(node):
    copy = type(node)(**{f: getattr(node, f) for f in node._fields})
    copy.body = [ast.Pass()]
    text = render(copy)
    if text is None:
        return None
    lines = text.split("\n")
    return "\n".join(lines[:-1])


def dump(path):
    with open(path, "rb") as f:
        source = f.read()
    out = {"file": path, "error": False}
    try:
        # The parser takes text, as the chunker hands it: coding declarations play no part.
        text = source.decode("utf-8")
    except UnicodeDecodeError:
        out["error"] = "other"
        return out
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            tree = ast.parse(text)
    except SyntaxError:
        out["error"] = True
        return out
    except (ValueError, RecursionError, MemoryError):
        out["error"] = "other"
        return out
    stmts, calls, defs, annotations = [], [], [], []
    for node in ast.walk(tree):
        if isinstance(node, ast.stmt):
            stmts.append([type(node).__name__, node.lineno, node.end_lineno])
        if isinstance(node, ast.Call):
            calls.append([node.lineno, render(node.func), call_arguments(node)])
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            params, returns = [], ""
            if not isinstance(node, ast.ClassDef):
                for a in node.args.args:
                    params.append([a.arg, render(a.annotation) if a.annotation else ""])
                returns = render(node.returns) if node.returns else ""
            defs.append([type(node).__name__, node.name, node.lineno, node.end_lineno,
                         definition_head(node), params, returns])
        if isinstance(node, ast.AnnAssign):
            annotations.append([node.lineno, render(node.annotation)])
    out.update(stmts=stmts, calls=calls, defs=defs, annotations=annotations)
    return out


def main():
    for path in sys.argv[1:]:
        try:
            record = dump(path)
        except OSError:
            continue
        sys.stdout.write(json.dumps(record) + "\n")


if __name__ == "__main__":
    main()
