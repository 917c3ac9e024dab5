"""The format check: it passes only what both bpfmt and bpfix leave alone."""

import contextlib
import io
import os
import tempfile
import unittest

import check_bp_format

FORMATTED = 'cc_binary {\n    name: "x",\n    srcs: ["a.cpp"],\n}\n'

# name, text, what the check must say (None: nothing)
CASES = [
    ("formatted", FORMATTED, None),
    ("formatted, with comments", "// the tool\n" + FORMATTED, None),
    ("indented by two", 'cc_binary {\n  name: "x",\n}\n', "not formatted as bpfmt formats it"),
    ("a long list on one line", 'cc_binary {\n    name: "x",\n    srcs: ["a.cpp", "b.cpp"],\n}\n',
     "not formatted as bpfmt formats it"),
    ("no blank line between modules", FORMATTED + FORMATTED.replace('"x"', '"y"'), "not formatted"),
    ("a syntax error", 'cc_binary {\n    name: "x",\n    srcs: ["a.cpp",\n}\n', "bpfmt fails"),
    ("a syntax error seen by bpfix too", 'cc_binary {\n    name: "x"\n    srcs: ["a.cpp"],\n}\n', "bpfix fails"),
    ("formatted but obsolete for bpfix",
     'cc_binary {\n    name: "x",\n    product_variables: {\n        pdk: {\n            enabled: false,\n'
     '        },\n    },\n}\n', "bpfix would change it"),
]


def write(folder, rel, text):
    path = os.path.join(folder, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


class BlueprintFormat(unittest.TestCase):
    def test_each_file_as_the_tools_judge_it(self):
        for name, text, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                problems = check_bp_format.check_file(write(tmp, "Android.bp", text))
                if expected is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertTrue(any(expected in p for p in problems), problems)

    def test_a_missing_tool_fails(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = write(tmp, "Android.bp", FORMATTED)
            for tools, missing in ((("/nonexistent/bpfmt", "bpfix"), "bpfmt"), (("bpfmt", "/nonexistent/bpfix"), "bpfix")):
                with self.subTest(missing):
                    self.assertEqual(check_bp_format.check_file(path, *tools),
                                     [f"{path}: {missing} not found (tools/install-deps installs it)"])

    def test_the_tree_fails_on_one_bad_file_and_on_none_found(self):
        for files, status in (({"a/Android.bp": FORMATTED}, 0),
                              ({"a/Android.bp": FORMATTED, "b/c/Android.bp": 'cc_binary {\n  name: "y",\n}\n'}, 1),
                              ({"build/Android.bp.txt": FORMATTED}, 1)):
            with self.subTest(sorted(files)), tempfile.TemporaryDirectory() as tmp:
                for rel, text in files.items():
                    write(tmp, rel, text)
                out = io.StringIO()
                with contextlib.redirect_stdout(out):
                    self.assertEqual(check_bp_format.main(["--source-dir", tmp]), status, out.getvalue())


if __name__ == "__main__":
    unittest.main()
