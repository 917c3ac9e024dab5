#!/usr/bin/env python3
"""Every Android.bp of the tree as Blueprint's own tools want it.

`bpfmt -l` (blueprint-tools) lists a file that is not formatted and still
exits 0, and exits 2 on a syntax error; `bpfix -d` (soong) prints the
changes it would make, and reports a file it cannot parse on standard error
while exiting 0. So a file passes only when both tools print nothing at all
and exit 0.

    check_bp_format.py --source-dir DIR [--bpfmt BPFMT] [--bpfix BPFIX]
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_android_bp import find_blueprints  # noqa: E402


def check_file(path: str, bpfmt: str = "bpfmt", bpfix: str = "bpfix") -> list:
    """What the tools object to in one file; empty when it passes."""
    problems = []
    for tool, args, what in ((bpfmt, ["-l"], "not formatted as bpfmt formats it (see bpfmt -d)"),
                             (bpfix, ["-d"], "bpfix would change it")):
        name = os.path.basename(tool)
        try:
            run = subprocess.run([tool, *args, path], capture_output=True, text=True)
        except FileNotFoundError:
            problems.append(f"{path}: {name} not found (tools/install-deps installs it)")
            continue
        if run.returncode != 0 or run.stderr.strip():
            detail = run.stderr.strip() or f"exit status {run.returncode}"
            problems.append(f"{path}: {name} fails: {detail}")
        elif run.stdout.strip():
            problems.append(f"{path}: {what}:\n{run.stdout.rstrip()}" if args == ["-d"] else f"{path}: {what}")
    return problems


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--source-dir", required=True)
    ap.add_argument("--bpfmt", default="bpfmt")
    ap.add_argument("--bpfix", default="bpfix")
    args = ap.parse_args(argv)
    files = sorted(find_blueprints(args.source_dir))
    problems = []
    for rel in files:
        problems += check_file(os.path.join(args.source_dir, rel), args.bpfmt, args.bpfix)
    for p in problems:
        print(p)
    print(f"bpfmt and bpfix: {len(files)} files, {len(problems)} problems")
    return 1 if problems or not files else 0


if __name__ == "__main__":
    sys.exit(main())
