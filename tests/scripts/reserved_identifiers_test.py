#!/usr/bin/env python3
"""Fails when a C++ source of the project declares or uses a reserved identifier: one that
begins with an underscore and a capital letter, or holds a double underscore anywhere.
Comments, string and character literals are left out; the compiler's own names are allowed.

Usage: reserved_identifiers_test.py SOURCE_DIR
"""
import pathlib
import re
import sys

FOLDERS = ["bench", "coding", "common", "conversation", "embedding", "host", "mcp", "nurvex",
           "pysource", "rules", "checks", "tests"]
ALLOWED = re.compile(r"__(func__|FILE__|LINE__|VA_ARGS__|VA_OPT__|cplusplus|has_include|"
                     r"attribute__|builtin_\w+|cxa_\w+|GNUC__|clang__|x86_64__|m128i|COUNTER__|PRETTY_FUNCTION__)$")
RESERVED = re.compile(r"^_[A-Z]|__")
TOKEN = re.compile(
    r'//[^\n]*'                                # line comment
    r'|/\*.*?\*/'                              # block comment
    r'|(?:u8|[uUL])?R"(?P<delim>[^(\s]*)\(.*?\)(?P=delim)"'  # raw string
    r'|(?:u8|[uUL])?"(?:\\.|[^"\\\n])*"'       # string
    r"|(?:u8|[uUL])?'(?:\\.|[^'\\\n])+'"       # character
    r'|(?P<name>[A-Za-z_]\w*)'                 # identifier
    r'|.',
    re.S)


def reserved_names(text):
    for match in TOKEN.finditer(text):
        name = match.group("name")
        if name and RESERVED.search(name) and not ALLOWED.match(name):
            yield text.count("\n", 0, match.start()) + 1, name


def main():
    root = pathlib.Path(sys.argv[1])
    found = []
    for folder in FOLDERS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix in (".cpp", ".hpp", ".h", ".cc") and path.is_file():
                text = path.read_text(encoding="utf-8", errors="replace")
                for line, name in reserved_names(text):
                    found.append(f"{path.relative_to(root)}:{line}: {name}")
    for item in found:
        print(item)
    print(f"{len(found)} reserved identifiers")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
