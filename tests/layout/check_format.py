#!/usr/bin/env python3
"""Every C++ file of the product (app/, core/, platform/), its tests and its
benchmarks is as clang-format writes it with the tree's .clang-format, so a
change cannot bring in lines of another layout. Installed npm packages under
tests/ are not ours and are left out.

    check_format.py ROOT [CLANG_FORMAT]"""
import concurrent.futures
import os
import pathlib
import subprocess
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
tool = sys.argv[2] if len(sys.argv) > 2 else "clang-format"
files = sorted(p for tree in ("app", "core", "platform", "tests", "bench")
               for p in (root / tree).rglob("*.[ch]pp") if "node_modules" not in p.parts)


def differs(path):
    run = subprocess.run([tool, "--dry-run", "--Werror", "--style=file", str(path)],
                         capture_output=True, text=True)
    return path if run.returncode != 0 else None


with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
    faults = [p for p in pool.map(differs, files) if p]
for path in faults:
    print(f"{path}: differs from clang-format (run: {tool} -i {path})")
print(f"{len(files)} files checked, {len(faults)} not formatted")
sys.exit(1 if faults or not files else 0)
