#!/usr/bin/env python3
"""Link-only stubs of the vendor's libraries, from the project's own headers.

A vendor header says which library exports its functions with a comment line
"Library: libNAME.so": every function declared after it, up to the next such
line, belongs to that library. From these lines this tool lists the libraries
(--list, for CMake at configure time) or writes one C source per library
(--out DIR: DIR/libNAME.c), each defining every function of the library as an
empty function. Linked as libNAME.so, a stub gives the handset build the
vendor's file names and symbols, so that a program or library linked against
it records the vendor library as NEEDED. A stub never runs.
"""

import argparse
import os
import re
import sys

MARKER = re.compile(r"\bLibrary:\s*(lib[A-Za-z0-9_+-]+\.so)\b")
# Comments, string literals, preprocessor lines and the characters that end
# or nest declarations, in the order they appear.
TOKEN = re.compile(r'/\*.*?\*/|//[^\n]*|"(?:\\.|[^"\\\n])*"|^[ \t]*#[^\n]*|[;{}]', re.S | re.M)
FUNCTION = re.compile(r"([A-Za-z_]\w*)\s*\((?:[^()]|\([^()]*\))*\)\s*$", re.S)
NOT_FUNCTIONS = ("typedef", "enum", "struct", "union", "static_assert", "_Static_assert")


class HeaderError(Exception):
    pass


def declarations(text):
    """Yields (kind, value, line): ("library", name) at each marker and
    ("function", name) for each function declared at file scope."""
    depth = 0  # braces of records and enums; extern "C" blocks do not count
    statement = []
    start = 0
    extern_blocks = []  # per open brace: True when it opens an extern "C" block
    for m in TOKEN.finditer(text):
        piece = text[start : m.start()]
        start = m.end()
        token = m.group(0)
        line = text.count("\n", 0, m.start()) + 1
        if depth == 0:
            statement.append(piece)
        if token.startswith("/*") or token.startswith("//"):
            marker = MARKER.search(token)
            if marker:
                yield ("library", marker.group(1), line)
            continue
        if token.lstrip().startswith("#"):
            continue
        if token.startswith('"'):
            if depth == 0:
                statement.append(token)
            continue
        if token == "{":
            is_extern = depth == 0 and re.fullmatch(r'\s*extern\s*"C"\s*', "".join(statement))
            extern_blocks.append(bool(is_extern))
            if is_extern:
                statement = []
            else:
                depth += 1
            continue
        if token == "}":
            if not extern_blocks:
                raise HeaderError(f"line {line}: unbalanced '}}'")
            if not extern_blocks.pop():
                depth -= 1
            continue
        # token == ";"
        if depth > 0:
            continue
        decl = " ".join("".join(statement).split())
        statement = []
        if not decl or decl.split()[0].split("(")[0] in NOT_FUNCTIONS:
            continue
        fn = FUNCTION.search(decl)
        if fn:
            yield ("function", fn.group(1), line)
    if extern_blocks:
        raise HeaderError("unbalanced '{' at the end")


def libraries(paths):
    """Maps each library to its functions, in declaration order, over all
    headers. A function declared before any marker, or declared for two
    libraries, is an error."""
    owners = {}
    result = {}
    for path in paths:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        current = None
        for kind, value, line in declarations(text):
            where = f"{path}:{line}"
            if kind == "library":
                current = value
                result.setdefault(current, [])
                continue
            if current is None:
                raise HeaderError(f"{where}: {value} is declared before any 'Library:' line")
            if value in owners and owners[value] != current:
                raise HeaderError(f"{where}: {value} is declared for {owners[value]} and {current}")
            if value not in owners:
                owners[value] = current
                result[current].append(value)
    for lib, names in result.items():
        if not names:
            raise HeaderError(f"{lib} has a 'Library:' line but no functions")
    return result


def stub_source(lib, names):
    lines = [f"/* Link-only stub of {lib}, generated from the vendor headers. Never run. */"]
    lines += [f"void {name}(void) {{}}" for name in names]
    return "\n".join(lines) + "\n"


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--list", action="store_true", help="print the library names")
    group.add_argument("--out", metavar="DIR", help="write DIR/libNAME.c for each library")
    parser.add_argument("headers", nargs="+")
    args = parser.parse_args(argv)
    try:
        libs = libraries(args.headers)
    except (HeaderError, OSError) as e:
        print(f"vendor_stubs: {e}", file=sys.stderr)
        return 1
    if args.list:
        for lib in libs:
            print(lib[: -len(".so")])
        return 0
    os.makedirs(args.out, exist_ok=True)
    for lib, names in libs.items():
        path = os.path.join(args.out, lib[: -len(".so")] + ".c")
        text = stub_source(lib, names)
        # Rewritten only when it changes, so that a build is not redone.
        try:
            with open(path, encoding="utf-8") as f:
                if f.read() == text:
                    continue
        except OSError:
            pass
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
