#!/usr/bin/env python3
"""Checks one output of the handset build with readelf.

Every output: 32-bit ARM, soft-float calling convention (the ELF header says
soft-float and no Tag_ABI_VFP_args says "VFP registers"), and NEEDED entries
only among libc.so, libm.so, libdl.so, liblog.so and the vendor libraries the
output is given (--vendor), each of which it must need; no run path. A program: position-
independent, interpreter /system/bin/linker, no exported symbols. A library:
no interpreter, and its exported dynamic symbols are exactly the global names
of its version script (--exports) and, when that file exists, those of the
host build's output (--host).

Prints each finding and exits 1 when there is any, 0 otherwise.
"""

import argparse
import os
import re
import subprocess
import sys

SYSTEM_LIBRARIES = {"libc.so", "libm.so", "libdl.so", "liblog.so"}
INTERPRETER = "/system/bin/linker"


def readelf(tool, option, path):
    result = subprocess.run([tool, "-W", option, path], capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"{tool} {option} {path}: {result.stderr.strip()}")
    return result.stdout


def needed(tool, path):
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", readelf(tool, "-d", path))


def interpreter(tool, path):
    m = re.search(r"Requesting program interpreter: ([^\]]+)\]", readelf(tool, "-l", path))
    return m.group(1) if m else None


def exported(tool, path):
    """Names that the file defines and exports in its dynamic symbol table."""
    names = set()
    for line in readelf(tool, "--dyn-syms", path).splitlines():
        fields = line.split()
        # Num: Value Size Type Bind Vis Ndx Name
        if len(fields) < 8 or not fields[0].rstrip(":").isdigit():
            continue
        kind, bind, ndx = fields[3], fields[4], fields[6]
        if ndx == "UND" or bind not in ("GLOBAL", "WEAK") or kind in ("SECTION", "FILE"):
            continue
        names.add(fields[7].split("@")[0])
    return names


def version_script_names(path):
    """The names of a version script's global: blocks."""
    with open(path, encoding="utf-8") as f:
        text = re.sub(r"#[^\n]*|/\*.*?\*/", " ", f.read(), flags=re.S)
    names = set()
    for block in re.findall(r"global\s*:(.*?)(?:local\s*:|})", text, flags=re.S):
        names.update(n.strip() for n in block.split(";") if n.strip())
    return names


def check(tool, path, kind, vendor=(), exports=None, host=None):
    """The findings for one output, as lines of text; empty when it passes."""
    findings = []
    header = readelf(tool, "-h", path)
    if not re.search(r"Class:\s+ELF32", header) or not re.search(r"Machine:\s+ARM\b", header):
        findings.append("not a 32-bit ARM ELF file")
    if "soft-float ABI" not in header:
        findings.append("ELF header does not say soft-float ABI")
    if re.search(r"Tag_ABI_VFP_args:\s*VFP registers", readelf(tool, "-A", path)):
        findings.append("floating-point arguments pass in VFP registers (hard-float)")

    libs = needed(tool, path)
    allowed = SYSTEM_LIBRARIES | set(vendor)
    for lib in libs:
        if lib not in allowed:
            findings.append(f"NEEDED {lib}: not one of {', '.join(sorted(allowed))}")
    for lib in vendor:
        if lib not in libs:
            findings.append(f"NEEDED lacks the vendor library {lib}")
    if len(set(libs)) != len(libs):
        findings.append(f"NEEDED names a library twice: {libs}")

    for tag, value in re.findall(r"\((RPATH|RUNPATH)\)\s+Library r\w*path: \[([^\]]*)\]",
                                 readelf(tool, "-d", path)):
        findings.append(f"{tag} {value}: the handset's linker takes libraries from its own folders")

    interp = interpreter(tool, path)
    names = exported(tool, path)
    if kind == "program":
        if interp != INTERPRETER:
            findings.append(f"interpreter is {interp}, not {INTERPRETER}")
        dynamic = readelf(tool, "-d", path)
        if not re.search(r"Type:\s+DYN\b", header) or not re.search(r"FLAGS_1\).*\bPIE\b", dynamic):
            findings.append("not a position-independent executable")
        if names:
            findings.append(f"a program exports {', '.join(sorted(names))}")
    else:
        if interp is not None:
            findings.append(f"a library with an interpreter ({interp})")
        if exports is not None:
            findings += compare_exports(names, version_script_names(exports), exports)
        if host is not None and os.path.exists(host):
            findings += compare_exports(names, exported(tool, host), host)
    return findings


def compare_exports(names, expected, where):
    findings = []
    extra = names - expected
    missing = expected - names
    if extra:
        findings.append(f"exports {', '.join(sorted(extra))}, which {where} does not")
    if missing:
        findings.append(f"does not export {', '.join(sorted(missing))}, which {where} does")
    return findings


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--readelf", default="readelf")
    parser.add_argument("--kind", choices=("program", "library"), required=True)
    parser.add_argument("--vendor", action="append", default=[], metavar="LIB")
    parser.add_argument("--exports", metavar="VERSION_SCRIPT")
    parser.add_argument("--host", metavar="HOST_OUTPUT")
    parser.add_argument("file")
    args = parser.parse_args(argv)
    try:
        findings = check(args.readelf, args.file, args.kind, args.vendor, args.exports, args.host)
    except (RuntimeError, OSError) as e:
        print(f"{args.file}: {e}")
        return 1
    for finding in findings:
        print(f"{args.file}: {finding}")
    if findings:
        return 1
    summary = f"NEEDED {', '.join(needed(args.readelf, args.file))}"
    if args.kind == "program":
        summary += f"; interpreter {INTERPRETER}; no exports"
    else:
        summary += f"; {len(exported(args.readelf, args.file))} exports"
        if args.exports:
            summary += ", as its version script"
        if args.host:
            found = os.path.exists(args.host)
            summary += " and the host build" if found else " (no host build here)"
    print(f"{args.file}: {summary}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
