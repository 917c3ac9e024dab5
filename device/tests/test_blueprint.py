"""The Blueprint reader: what it reads, and what it refuses and where.

Where a case is about syntax alone, Debian's bpfmt (Blueprint's own parser)
must agree with the verdict, so the reader is held to Blueprint and not only
to itself.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

import blueprint

# name, text, modules as (type, properties), variables
READS = [
    ("module with every kind of value",
     'cc_binary {\n    name: "x",\n    srcs: ["a.cpp", "b.cpp",],\n    vendor: true,\n'
     '    rtti: false,\n    n: -3,\n    m: { k: "v", l: [1, 2] },\n}\n',
     [("cc_binary", {"name": "x", "srcs": ["a.cpp", "b.cpp"], "vendor": True, "rtti": False,
                     "n": -3, "m": {"k": "v", "l": [1, 2]}})], {}),
    ("empty module, empty list and map, no last comma",
     'cc_defaults {}\nfoo { a: [], b: {}, c: "z" }\n',
     [("cc_defaults", {}), ("foo", {"a": [], "b": {}, "c": "z"})], {}),
    ("line and block comments anywhere",
     '// first\ncc_binary { // after brace\n    /* block\n     spanning */ name: "x", // trailing\n'
     '    srcs: [\n        // inside a list\n        "a.cpp",\n    ],\n}\n/* last */\n',
     [("cc_binary", {"name": "x", "srcs": ["a.cpp"]})], {}),
    ("variables: set, extended before use, concatenated",
     'flags = ["-Wall"]\nflags += ["-Werror"]\nstem = "lib" + "x"\n'
     'cc_binary { name: stem, cflags: flags + ["-Wextra"] }\n',
     [("cc_binary", {"name": "libx", "cflags": ["-Wall", "-Werror", "-Wextra"]})],
     {"flags": ["-Wall", "-Werror"], "stem": "libx"}),
    ("maps added key by key, integers summed",
     'a = { x: 1, s: ["p"] }\nb = a + { x: 2, s: ["q"], t: true }\nm { v: b }\n',
     [("m", {"v": {"x": 3, "s": ["p", "q"], "t": True}})],
     {"a": {"x": 1, "s": ["p"]}, "b": {"x": 3, "s": ["p", "q"], "t": True}}),
    ("string escapes",
     'm { a: "q\\"\\\\\\t\\x41\\u00e9\\101" }\n',
     [("m", {"a": 'q"\\\tAéA'})], {}),
    ("a later module may use a variable set after an earlier one",
     'one { name: "a" }\nv = "b"\ntwo { name: v }\n',
     [("one", {"name": "a"}), ("two", {"name": "b"})], {"v": "b"}),
]

# name, text, message, line, whether bpfmt must refuse it too
REFUSES = [
    ("unclosed module", 'cc_binary {\n    name: "x",\n', "is not closed", 3, True),
    ("missing comma between properties", 'm {\n    a: "x"\n    b: "y",\n}\n', "expected ',' or '}'", 3, True),
    ("missing comma in a list", 'm { a: ["x" "y"] }\n', "expected ',' or ']'", 1, True),
    ("property without a value", 'm {\n    a: ,\n}\n', "expected a value", 2, True),
    ("equals sign inside a module", 'm {\n    a = "x",\n}\n', "expected ':'", 2, True),
    ("unterminated string", 'm { a: "x }\n', "newline in string", 1, True),
    ("unterminated comment", 'm { a: "x" }\n/* open\n', "comment not terminated", 2, True),
    ("stray character", 'm { a: "x" } ;\n', "unexpected character", 1, True),
    ("a bare word where a definition starts", 'm { a: "x" }\n"x"\n', "module type or variable name", 2, True),
    ("unknown escape", 'm { a: "\\q" }\n', "unknown escape", 1, True),
    ("undefined variable", 'm { a: nothing }\n', "undefined variable nothing", 1, False),
    ("variable set twice", 'v = "a"\nv = "b"\n', "already set (line 1)", 2, False),
    ("+= to a variable never set", 'v += ["a"]\n', "undefined variable v", 1, False),
    ("+= after the variable was used", 'v = ["a"]\nm { a: v }\nv += ["b"]\n', "after it was used", 3, False),
    ("property given twice", 'm {\n    a: "x",\n    a: "y",\n}\n', "already defined (line 2)", 3, False),
    ("adding a string to a list", 'm { a: ["x"] + "y" }\n', "cannot add a string to a list", 1, False),
    ("adding booleans", 'm { a: true + false }\n', "cannot add booleans", 1, False),
    ("a list of strings and booleans", 'm { a: ["x", true] }\n', "one kind", 1, False),
    ("integer out of range", 'm { a: 9223372036854775808 }\n', "out of range", 1, True),
    ("raw string", 'm { a: `x` }\n', "raw strings", 1, True),
    ("module in parentheses", 'm (\n    a = "x",\n)\n', "with braces", 1, False),
]


def bpfmt_accepts(text: str) -> bool:
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "Android.bp")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        run = subprocess.run(["bpfmt", "-l", path], capture_output=True, text=True)
        if run.returncode not in (0, 2):
            raise AssertionError(f"bpfmt exited {run.returncode}: {run.stderr}")
        return run.returncode == 0


class BlueprintReader(unittest.TestCase):
    def test_reads_modules_values_and_variables(self):
        for name, text, modules, variables in READS:
            with self.subTest(name):
                got, got_vars = blueprint.parse(text, "t.bp")
                self.assertEqual([(m.type, m.properties) for m in got], modules)
                self.assertEqual(got_vars, variables)
                if shutil.which("bpfmt"):
                    self.assertTrue(bpfmt_accepts(text), "bpfmt refuses what the reader reads")

    def test_refuses_with_the_line_of_the_fault(self):
        for name, text, message, line, syntax in REFUSES:
            with self.subTest(name):
                with self.assertRaises(blueprint.BlueprintError) as caught:
                    blueprint.parse(text, "t.bp")
                self.assertIn(message, caught.exception.message)
                self.assertEqual(caught.exception.line, line, str(caught.exception))
                self.assertTrue(str(caught.exception).startswith(f"t.bp:{line}:"))
                if syntax and shutil.which("bpfmt"):
                    self.assertFalse(bpfmt_accepts(text), "bpfmt reads what the reader refuses")

    def test_records_where_each_module_and_property_is(self):
        modules, _ = blueprint.parse('// c\n\nfirst {\n    a: "x",\n\n    b: [\n        "y",\n    ],\n}\n', "dir/Android.bp")
        self.assertEqual((modules[0].path, modules[0].line), ("dir/Android.bp", 3))
        self.assertEqual(modules[0].property_lines, {"a": 4, "b": 6})


if __name__ == "__main__":
    unittest.main()
