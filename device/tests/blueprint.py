"""A small, strict reader of Blueprint files (Android.bp).

It reads what the device tree's Android.bp files use: modules
(`type { name: value, ... }`), strings (double-quoted with Go escapes),
integers, booleans, lists, maps, `//` and `/* */` comments,
variables defined with `=` and extended with `+=`, and `+` between values of
one kind. Everything else is an error with its file, line and column; a
variable is set once, extended only before it is first used, and read only
after it is set, as Blueprint itself requires.
"""

from __future__ import annotations

import dataclasses
import re


class BlueprintError(Exception):
    """A syntax or evaluation error at a position of a file."""

    def __init__(self, path: str, line: int, col: int, message: str):
        super().__init__(f"{path}:{line}:{col}: {message}")
        self.path = path
        self.line = line
        self.col = col
        self.message = message


@dataclasses.dataclass
class Module:
    """One module definition: its type, its properties in file order, where it is."""

    type: str
    properties: dict
    path: str
    line: int
    property_lines: dict

    @property
    def name(self):
        return self.properties.get("name")


@dataclasses.dataclass
class _Token:
    kind: str  # "ident", "string", "int" or the punctuation itself
    text: str
    value: object
    line: int
    col: int


_PUNCTUATION = ("+=", "{", "}", "[", "]", "(", ")", ":", ",", "=", "+", "-")
_IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
_INT = re.compile(r"[0-9]+")
_SIMPLE_ESCAPES = {"a": "\a", "b": "\b", "f": "\f", "n": "\n", "r": "\r",
                   "t": "\t", "v": "\v", "\\": "\\", '"': '"'}


def _unquote(body: str, fail) -> str:
    """The value of a double-quoted Go string literal's body."""
    out = []
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        if i + 1 >= len(body):
            fail("unterminated escape in string")
        e = body[i + 1]
        if e in _SIMPLE_ESCAPES:
            out.append(_SIMPLE_ESCAPES[e])
            i += 2
        elif e in "xuU":
            width = {"x": 2, "u": 4, "U": 8}[e]
            digits = body[i + 2:i + 2 + width]
            if len(digits) != width or not re.fullmatch(r"[0-9A-Fa-f]+", digits):
                fail(f"invalid \\{e} escape in string")
            code = int(digits, 16)
            if e != "x" and (code > 0x10FFFF or 0xD800 <= code <= 0xDFFF):
                fail(f"invalid \\{e} escape in string")
            out.append(chr(code))
            i += 2 + width
        elif e in "01234567":
            digits = body[i + 1:i + 4]
            if not re.fullmatch(r"[0-7]{3}", digits) or int(digits, 8) > 255:
                fail("invalid octal escape in string")
            out.append(chr(int(digits, 8)))
            i += 4
        else:
            fail(f"unknown escape \\{e} in string")
    return "".join(out)


def _tokens(text: str, path: str):
    line, col, i = 1, 1, 0

    def advance(n: int):
        nonlocal line, col, i
        for c in text[i:i + n]:
            if c == "\n":
                line, col = line + 1, 1
            else:
                col += 1
        i += n

    while i < len(text):
        c = text[i]
        fail = lambda msg, l=line, k=col: _raise(path, l, k, msg)  # noqa: E731
        if c in " \t\r\n":
            advance(1)
        elif text.startswith("//", i):
            end = text.find("\n", i)
            advance((len(text) if end < 0 else end) - i)
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            if end < 0:
                fail("comment not terminated")
            advance(end + 2 - i)
        elif c == '"':
            j = i + 1
            while j < len(text) and text[j] != '"':
                if text[j] == "\n":
                    fail("newline in string")
                j += 2 if text[j] == "\\" else 1
            if j >= len(text):
                fail("string not terminated")
            value = _unquote(text[i + 1:j], fail)
            yield _Token("string", text[i:j + 1], value, line, col)
            advance(j + 1 - i)
        elif c == "`":
            fail("raw strings are not Blueprint values")
        elif _IDENT.match(text, i):
            word = _IDENT.match(text, i).group()
            yield _Token("ident", word, word, line, col)
            advance(len(word))
        elif _INT.match(text, i):
            digits = _INT.match(text, i).group()
            if _IDENT.match(text, i + len(digits)):
                fail(f"malformed number {text[i:i + len(digits) + 1]!r}")
            yield _Token("int", digits, int(digits), line, col)
            advance(len(digits))
        else:
            for p in _PUNCTUATION:
                if text.startswith(p, i):
                    yield _Token(p, p, None, line, col)
                    advance(len(p))
                    break
            else:
                fail(f"unexpected character {c!r}")
    yield _Token("eof", "", None, line, col)


def _raise(path, line, col, message):
    raise BlueprintError(path, line, col, message)


_INT64 = (-(2**63), 2**63 - 1)


def _kind(value) -> str:
    if isinstance(value, bool):
        return "bool"
    if isinstance(value, int):
        return "int64"
    if isinstance(value, str):
        return "string"
    if isinstance(value, list):
        return "list"
    return "map"


class _Parser:
    def __init__(self, text: str, path: str):
        self.path = path
        self.tokens = list(_tokens(text, path))
        self.pos = 0
        self.variables: dict = {}  # name -> value
        self.variable_lines: dict = {}  # name -> line of its first assignment
        self.referenced: set = set()
        self.modules: list = []

    # -- tokens
    def peek(self) -> _Token:
        return self.tokens[self.pos]

    def take(self) -> _Token:
        tok = self.tokens[self.pos]
        self.pos += 1
        return tok

    def fail(self, tok: _Token, message: str):
        raise BlueprintError(self.path, tok.line, tok.col, message)

    def expect(self, kind: str, what: str) -> _Token:
        tok = self.take()
        if tok.kind != kind:
            found = "end of file" if tok.kind == "eof" else repr(tok.text)
            self.fail(tok, f"expected {what}, found {found}")
        return tok

    # -- file
    def parse_file(self):
        while self.peek().kind != "eof":
            name = self.expect("ident", "a module type or variable name")
            nxt = self.take()
            if nxt.kind == "{":
                self.parse_module(name)
            elif nxt.kind in ("=", "+="):
                self.parse_assignment(name, nxt)
            elif nxt.kind == "(":
                self.fail(nxt, f"module {name.text} must be written with braces")
            else:
                self.fail(nxt, f"expected '{{', '=' or '+=' after {name.text!r}, found {nxt.text!r}")
        return self.modules, self.variables

    def parse_assignment(self, name: _Token, op: _Token):
        if name.text in ("true", "false"):
            self.fail(name, f"{name.text} is not a variable name")
        value = self.parse_expression()
        if op.kind == "=":
            if name.text in self.variables:
                self.fail(name, f"variable {name.text} already set (line {self.variable_lines[name.text]})")
            self.variables[name.text] = value
            self.variable_lines[name.text] = name.line
            return
        if name.text not in self.variables:
            self.fail(name, f"+= to undefined variable {name.text}")
        if name.text in self.referenced:
            self.fail(name, f"variable {name.text} extended with += after it was used")
        self.variables[name.text] = self.add(self.variables[name.text], value, op)

    def parse_module(self, type_tok: _Token):
        props, lines = self.parse_properties("}", type_tok)
        self.modules.append(Module(type_tok.text, props, self.path, type_tok.line, lines))

    def parse_properties(self, closer: str, opener: _Token):
        """name: value pairs separated by commas up to `closer`; a last comma is optional."""
        props: dict = {}
        lines: dict = {}
        while True:
            tok = self.peek()
            if tok.kind == closer:
                self.take()
                return props, lines
            if tok.kind == "eof":
                self.fail(tok, f"'{opener.text}' at line {opener.line} is not closed")
            key = self.expect("ident", "a property name")
            sep = self.take()
            if sep.kind != ":":
                self.fail(sep, f"expected ':' after property {key.text}, found {sep.text!r}")
            if key.text in props:
                self.fail(key, f"property {key.text} already defined (line {lines[key.text]})")
            props[key.text] = self.parse_expression()
            lines[key.text] = key.line
            after = self.peek()
            if after.kind == ",":
                self.take()
            elif after.kind != closer:
                self.fail(after, f"expected ',' or '{closer}' after property {key.text}, found {after.text!r}")

    # -- values
    def parse_expression(self):
        value = self.parse_value()
        while self.peek().kind == "+":
            op = self.take()
            value = self.add(value, self.parse_value(), op)
        return value

    def add(self, left, right, op: _Token):
        kl, kr = _kind(left), _kind(right)
        if kl != kr:
            self.fail(op, f"cannot add a {kr} to a {kl}")
        if kl == "bool":
            self.fail(op, "cannot add booleans")
        if kl == "int64":
            total = left + right
            if not _INT64[0] <= total <= _INT64[1]:
                self.fail(op, "integer overflow")
            return total
        if kl == "string":
            return left + right
        if kl == "list":
            self.check_list([*left, *right], op)
            return [*left, *right]
        merged = dict(left)
        for key, value in right.items():
            merged[key] = self.add(merged[key], value, op) if key in merged else value
        return merged

    def check_list(self, items, tok: _Token):
        kinds = {_kind(v) for v in items}
        if len(kinds) > 1:
            self.fail(tok, "list elements must all be of one kind, found " + " and ".join(sorted(kinds)))

    def parse_value(self):
        tok = self.take()
        if tok.kind == "string":
            return tok.value
        if tok.kind == "int":
            return self.checked_int(tok, tok.value)
        if tok.kind == "-":
            num = self.expect("int", "a number after '-'")
            return self.checked_int(num, -num.value)
        if tok.kind == "ident":
            if tok.text == "true":
                return True
            if tok.text == "false":
                return False
            if tok.text not in self.variables:
                self.fail(tok, f"undefined variable {tok.text}")
            self.referenced.add(tok.text)
            return self.variables[tok.text]
        if tok.kind == "[":
            return self.parse_list(tok)
        if tok.kind == "{":
            return self.parse_properties("}", tok)[0]
        found = "end of file" if tok.kind == "eof" else repr(tok.text)
        self.fail(tok, f"expected a value, found {found}")

    def checked_int(self, tok: _Token, value: int) -> int:
        if not _INT64[0] <= value <= _INT64[1]:
            self.fail(tok, "integer out of range")
        return value

    def parse_list(self, opener: _Token):
        items = []
        while True:
            tok = self.peek()
            if tok.kind == "]":
                self.take()
                self.check_list(items, opener)
                return items
            if tok.kind == "eof":
                self.fail(tok, f"'[' at line {opener.line} is not closed")
            items.append(self.parse_expression())
            after = self.peek()
            if after.kind == ",":
                self.take()
            elif after.kind != "]":
                self.fail(after, f"expected ',' or ']' in list, found {after.text!r}")


def parse(text: str, path: str = "Android.bp"):
    """Parses one file. Returns (modules, variables); raises BlueprintError."""
    return _Parser(text, path).parse_file()
