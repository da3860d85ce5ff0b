#!/usr/bin/env python3
"""Writes the seed inputs of the chunker fuzzer into the folder given as the only argument:
texts that once corrupted the parser runtime's heap (about 70,000 tokens each; the fuzzer cuts
them to its -max_len) beside small Python files that use most of the grammar."""
import pathlib
import sys

DEEP = {
    "parentheses": "(" * 70_000,
    "brackets_after_assignment": "x = " + "[" * 70_000,
    "minus": "-" * 70_000,
    "not": "not " * 70_000,
    "parenthesis_minus": "(-" * 35_000,
    "minus_lines": ("-" * 97 + "\n") * 722,
    "if_lines": "if\n" * 70_000,
    "annotation_colons": "x: " * 70_000,
    "assignment_chain_ending_in_error": "a = " * 35_000 + ")",
    "lambda_chain": "lambda: " * 70_000,
    "ellipsis_pairs": "... ...\n" * 35_000,
    "comment_lines": "x = 1\n" + "# c\n" * 70_000 + "y = 1\n",
}

SMALL = {
    "module": '''"""Doc."""
from __future__ import annotations
import os, sys as system
from .pkg import (a, b as c)

CONSTANT: int = 1_000
x = y = [i ** 2 for i in range(10) if i % 2]
d = {**base, "k": (1, 2.5, 3j, 0x1F, 0o7, 0b1)}
s = {1, 2} | {3}
t = f"{x!r:>{width}} {'nested'} {d['k']=}" + rb'\\d' + u'x' 'y'
lam = lambda a, /, b=1, *args, c, **kw: (a, b, args, c, kw)
w = (n := len(x)) > 3 and not False or None


@decorator(arg=1)
class Base(Meta, metaclass=Type):
    attr: list[int] = []

    def __init__(self, *, value=None) -> None:
        super().__init__()
        self.value = value

    @property
    async def run(self):
        async with lock as held, other():
            async for item in stream:
                await item
        return [v async for v in gen()]


def generator(n):
    global CONSTANT
    def inner():
        nonlocal n
        n -= 1
    yield from range(n)
    yield n


try:
    raise ValueError("x") from None
except* (TypeError, ValueError) as group:
    pass
else:
    pass
finally:
    del x[0], y.attr

match command.split():
    case [action, *rest] if rest:
        pass
    case {"k": 1, **others} | Point(x=0, y=_) as p:
        pass
    case _:
        pass

type Alias[T] = list[T]
with open("f") as f:
    while True:
        if x: break
        elif y: continue
        else: assert x, "msg"
value = a if b else c  # comment \\
total = 1 + \\
    2
''',
    "syntax_error": "def f(:\n    pass\n",
    "indentation_error": "if x:\n        a\n    b\n",
    "python2": "print 'x'\nexec code in d\n",
    "unterminated_string": "x = '''\n",
    "crlf_and_bom": "\ufeffx = 1\r\ny = 2\r",
}


def main():
    folder = pathlib.Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    for name, text in {**DEEP, **SMALL}.items():
        (folder / f"{name}.py").write_text(text, encoding="utf-8", newline="")


if __name__ == "__main__":
    main()
