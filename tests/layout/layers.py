#!/usr/bin/env python3
"""Every include between the folders of one tree (core/ or app/) runs
downwards in the order given, so each folder can be read and changed as a
layer; a tree may also be kept from including other trees or folders at all.

    layers.py ROOT TREE [FOLDER...] [--forbid PATH...]

FOLDERs are listed from the lowest layer up; a tree given no FOLDER has no
order, only its forbidden includes are checked. A FOLDER given as
"floor/sub" is a sub-folder of a floor: the floor's sub-folders are listed
next to each other, lowest first, and rank among themselves as floors do; a
floor with sub-folders holds every file in one of them. Both include forms
count: "app/x.hpp" and <app/x.hpp>."""
import pathlib
import re
import sys


def layer_of(parts, split):
    """The layer key of a path inside the tree: (floor,) or (floor, sub);
    None for a file outside every folder or directly in a split floor."""
    if len(parts) < 2:
        return None
    if parts[0] in split:
        return (parts[0], parts[1]) if len(parts) >= 3 else None
    return (parts[0],)


def check(root, tree, order, forbidden):
    include = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)', re.M)
    base = pathlib.Path(root) / tree
    rank = {tuple(name.split("/")): i for i, name in enumerate(order)}
    floors = {key[0] for key in rank}
    split = {key[0] for key in rank if len(key) == 2}
    faults = []
    folders = sorted(p.name for p in base.iterdir() if p.is_dir())
    for folder in folders:
        if order and folder not in floors:
            faults.append(f"{tree}/{folder}: not in the layer order of this check")
        elif folder in split:
            for sub in sorted(p.name for p in (base / folder).iterdir() if p.is_dir()):
                if (folder, sub) not in rank:
                    faults.append(f"{tree}/{folder}/{sub}: not in the layer order of this check")
    for path in sorted(base.rglob("*.[ch]pp")):
        parts = path.relative_to(base).parts
        text = path.read_text(encoding="utf-8")
        targets = [quoted or angled for quoted, angled in include.findall(text)]
        # A file outside every folder may still not reach a forbidden tree.
        for target in targets:
            for banned in forbidden:
                if target.startswith(banned.rstrip("/") + "/"):
                    faults.append(f"{path}: {tree}/ may not include {banned}/ ({target})")
        if len(parts) == 2 and parts[0] in split:
            faults.append(f"{path}: {tree}/{parts[0]} keeps its files in its sub-folders")
        layer = layer_of(parts, split)
        if layer not in rank:
            continue
        for target in targets:
            head = target.split("/")
            if len(head) < 3 or head[0] != tree:
                continue
            aim = layer_of(head[1:], split)
            if aim not in rank:
                named = "/".join(head[1:3] if head[1] in split and len(head) >= 4 else head[1:2])
                faults.append(f"{path}: includes {tree}/{named}, which is in no layer")
            elif rank[aim] > rank[layer]:
                faults.append(
                    f"{path}: {tree}/{'/'.join(layer)} includes {tree}/{'/'.join(aim)}, a layer above it")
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
