#!/usr/bin/env python3
"""No file of the app/ tree reads a TARVELIN_ variable from the environment
but the start presets' reader and the few variables that are no panel's
start preset (capture mode, the history path, the update source, ...).

    start_presets.py ROOT

ROOT holds the app/ tree."""
import pathlib
import re
import sys

sys.dont_write_bytecode = True
from layers import report  # noqa: E402

READER = "app/services/start_presets.cpp"
# Read where they act, not presets of what a panel shows.
NOT_PRESETS = {
    "TARVELIN_CAPTURE",
    "TARVELIN_HISTORY_DB",
    "TARVELIN_KEEP_WAYLAND",
    "TARVELIN_UPDATE_MANIFEST_URL",
    "TARVELIN_UPDATE_PUBLIC_KEY",
    "TARVELIN_UPDATE_CA_FILE",
}
# A call of getenv, of an environment lookup (env, process_env, map_env, ...)
# or of a helper that takes the lookup first, naming a variable by its text.
READ = re.compile(r'\b(\w*env\w*|\w*variable\w*)\s*\(\s*(?:\w+\s*,\s*)?"(TARVELIN_\w+)"')


def check(root):
    base = pathlib.Path(root)
    faults = []
    for path in sorted((base / "app").rglob("*.[ch]pp")):
        relative = path.relative_to(base).as_posix()
        text = path.read_text(encoding="utf-8")
        for number, line in enumerate(text.splitlines(), 1):
            if line.lstrip().startswith("//"):
                continue
            for call, name in READ.findall(line):
                if relative == READER or name in NOT_PRESETS:
                    continue
                faults.append(f"{relative}:{number}: {call} reads {name}; "
                              f"take it from StartPresets")
    return faults


def main(argv):
    if len(argv) != 1:
        print(__doc__)
        return 2
    faults = check(argv[0])
    return report(faults, f"start presets: {len(faults)} faults")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
