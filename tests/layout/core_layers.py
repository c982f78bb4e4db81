#!/usr/bin/env python3
"""Every include between core/'s folders runs downwards in this order, so each
folder can be read and changed as a layer."""
import pathlib
import re
import sys

ORDER = ["i18n", "config", "store", "cluster", "workloads", "usage", "graph", "terminal",
         "history", "diagnosis", "collector", "mcp", "update", "telemetry"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"core/([a-z0-9_]+)/', re.M)

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".") / "core"
rank = {name: i for i, name in enumerate(ORDER)}
faults = []
folders = sorted(p.name for p in root.iterdir() if p.is_dir())
for folder in folders:
    if folder not in rank:
        faults.append(f"core/{folder}: not in the layer order of this check")
for path in sorted(root.rglob("*.[ch]pp")):
    folder = path.relative_to(root).parts[0]
    if folder not in rank:
        continue
    for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
        if target not in rank:
            faults.append(f"{path}: includes core/{target}, which is in no layer")
        elif rank[target] > rank[folder]:
            faults.append(f"{path}: core/{folder} includes core/{target}, a layer above it")
for fault in faults:
    print(fault)
print(f"{len(folders) - len([f for f in faults if 'layer order' in f])} folders checked, "
      f"{len(faults)} faults")
sys.exit(1 if faults else 0)
