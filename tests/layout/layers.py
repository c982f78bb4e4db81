#!/usr/bin/env python3
"""Every include between the folders of one tree (core/ or app/) runs
downwards in the order given, so each folder can be read and changed as a
layer; a tree may also be kept from including other trees or folders at all.

    layers.py ROOT TREE [FOLDER...] [--forbid PATH...]

FOLDERs are listed from the lowest layer up; a tree given no FOLDER has no
order, only its forbidden includes are checked. Both include forms count:
"app/x.hpp" and <app/x.hpp>."""
import pathlib
import re
import sys


def check(root, tree, order, forbidden):
    include = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)', re.M)
    base = pathlib.Path(root) / tree
    rank = {name: i for i, name in enumerate(order)}
    faults = []
    folders = sorted(p.name for p in base.iterdir() if p.is_dir())
    for folder in folders:
        if order and folder not in rank:
            faults.append(f"{tree}/{folder}: not in the layer order of this check")
    for path in sorted(base.rglob("*.[ch]pp")):
        parts = path.relative_to(base).parts
        text = path.read_text(encoding="utf-8")
        targets = [quoted or angled for quoted, angled in include.findall(text)]
        # A file outside every folder may still not reach a forbidden tree.
        for target in targets:
            for banned in forbidden:
                if target.startswith(banned.rstrip("/") + "/"):
                    faults.append(f"{path}: {tree}/ may not include {banned}/ ({target})")
        if len(parts) < 2 or parts[0] not in rank:
            continue
        folder = parts[0]
        for target in targets:
            head = target.split("/")
            if len(head) < 3 or head[0] != tree:
                continue
            if head[1] not in rank:
                faults.append(f"{path}: includes {tree}/{head[1]}, which is in no layer")
            elif rank[head[1]] > rank[folder]:
                faults.append(f"{path}: {tree}/{folder} includes {tree}/{head[1]}, a layer above it")
    return folders, faults


def report(faults, summary):
    for fault in faults:
        print(fault)
    print(summary)
    return 1 if faults else 0


def main(argv):
    if "--forbid" in argv:
        cut = argv.index("--forbid")
        argv, forbidden = argv[:cut], argv[cut + 1:]
    else:
        forbidden = []
    if len(argv) < 2 or (len(argv) < 3 and not forbidden):
        print(__doc__)
        return 2
    root, tree, order = argv[0], argv[1], argv[2:]
    folders, faults = check(root, tree, order, forbidden)
    return report(faults, f"{tree}: {len(folders)} folders checked, {len(faults)} faults")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
