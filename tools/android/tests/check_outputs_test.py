#!/usr/bin/env python3
"""The output check catches each fault it is there for: small files linked by
the handset toolchain, right or wrong in one respect each, and the finding
that each must (or must not) draw.

Usage: check_outputs_test.py READELF CC [CC_FLAG...]
"""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import check_outputs  # noqa: E402

READELF = None
CC = None  # the handset compiler and its target and sysroot flags

PROGRAM = "int main(void) { return 0; }\n"
MODULE = (
    '__attribute__((visibility("default"))) int HMI[4];\n'
    '__attribute__((visibility("default"))) void init_globals(void) {}\n'
)
SCRIPTS = {
    "module": "{\n  global: HMI; init_globals;\n  local: *;\n};\n",
    "hmi": "{\n  global: HMI;\n  local: *;\n};\n",
}
FLOAT_LIBRARY = "float twice(float a) { return a * 2; }\n"

PIE = ["-fPIE", "-pie"]
SHARED = ["-fPIC", "-shared"]
HARD_FLOAT = ["clang", "--target=armv7a-linux-gnueabihf", "-fuse-ld=lld", "-nostdlib"]

# name, source, compiler (None: the handset's), flags, version script linked
#   with, check arguments ("exports" and "host" name a script and a module
#   linked with it), the finding expected (None: passes)
CASES = [
    ("a PIE program on bionic passes", PROGRAM, None, PIE, None, dict(kind="program"), None),
    ("a module exporting its version script passes", MODULE, None, SHARED, "module",
     dict(kind="library", exports="module", host="module"), None),
    ("a program with glibc's interpreter", PROGRAM, None,
     PIE + ["-Wl,--dynamic-linker=/lib/ld-linux-armhf.so.3"], None, dict(kind="program"),
     "interpreter is /lib/ld-linux-armhf.so.3"),
    ("a program that is not position-independent", PROGRAM, None, ["-no-pie"], None,
     dict(kind="program"), "not a position-independent executable"),
    ("a program exporting its symbols", "int seen;\n" + PROGRAM, None, PIE + ["-rdynamic"], None,
     dict(kind="program"), "a program exports"),
    ("a library checked as a program", MODULE, None, SHARED, "module", dict(kind="program"),
     "interpreter is None"),
    ("a program checked as a library", PROGRAM, None, PIE, None, dict(kind="library"),
     "a library with an interpreter"),
    ("a library needing the C++ run-time", MODULE, None, SHARED + ["-lstdc++"], "module",
     dict(kind="library"), "NEEDED libstdc++.so"),
    ("a library with a run path", MODULE, None, SHARED + ["-Wl,-rpath,/tmp/vendor"], "module",
     dict(kind="library"), "RUNPATH /tmp/vendor"),
    ("a library lacking its vendor library", MODULE, None, SHARED, "module",
     dict(kind="library", vendor=["libqmi.so"]), "lacks the vendor library libqmi.so"),
    ("a module exporting more than its version script", MODULE, None, SHARED, "module",
     dict(kind="library", exports="hmi"), "exports init_globals, which"),
    ("a module exporting less than its version script", MODULE, None, SHARED, "hmi",
     dict(kind="library", exports="module"), "does not export init_globals, which"),
    ("a module exporting other names than the host build", MODULE, None, SHARED, "hmi",
     dict(kind="library", host="module"), "does not export init_globals, which"),
    ("a library with the hard-float calling convention", FLOAT_LIBRARY, HARD_FLOAT, SHARED, None,
     dict(kind="library"), "VFP registers"),
    ("a library for another machine", MODULE, ["cc"], SHARED, None, dict(kind="library"),
     "not a 32-bit ARM ELF file"),
]


class OutputCheck(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.scripts = {k: self.write(k + ".map", v) for k, v in SCRIPTS.items()}

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def link(self, name, source, compiler=None, flags=SHARED, script=None):
        src = self.write(name + ".c", source)
        out = os.path.join(self.dir, name)
        cmd = (compiler or CC) + flags + [src, "-o", out]
        if script:
            cmd.append("-Wl,--version-script=" + self.scripts[script])
        result = subprocess.run(cmd, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        return out

    def test_each_fault_draws_its_finding(self):
        for i, (name, source, compiler, flags, script, args, expected) in enumerate(CASES):
            with self.subTest(name):
                out = self.link(f"case{i}", source, compiler, flags, script)
                args = dict(args)
                if "exports" in args:
                    args["exports"] = self.scripts[args["exports"]]
                if "host" in args:
                    args["host"] = self.link(f"host{i}", MODULE, script=args["host"])
                findings = check_outputs.check(READELF, out, **args)
                if expected is None:
                    self.assertEqual(findings, [])
                else:
                    self.assertTrue(any(expected in f for f in findings),
                                    f"no finding with {expected!r} in {findings}")

    def test_a_missing_host_build_is_no_finding(self):
        out = self.link("module", MODULE, script="module")
        missing = os.path.join(self.dir, "no-such-build", "module.so")
        findings = check_outputs.check(READELF, out, "library", exports=self.scripts["module"],
                                       host=missing)
        self.assertEqual(findings, [])

    def test_version_scripts_are_read_by_their_global_block(self):
        rows = [
            ("one line", "{ global: HMI; init_globals; local: *; };", {"HMI", "init_globals"}),
            ("one name a line, comments", "{\n global:\n  A; # first\n  B; /* second */\n"
             " local:\n  *;\n};", {"A", "B"}),
            ("no local block", "{ global: A; };", {"A"}),
        ]
        for name, text, expected in rows:
            with self.subTest(name):
                self.assertEqual(check_outputs.version_script_names(self.write("v.map", text)),
                                 expected)


if __name__ == "__main__":
    READELF, CC = sys.argv[1], sys.argv[2:]
    unittest.main(argv=[sys.argv[0]])
