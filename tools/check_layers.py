#!/usr/bin/env python3
"""Fails when a source file includes a header of a higher layer.

The layers, lowest first (a file may include its own layer and any lower one):
  0  engine/, platform/
  1  dorvel/utils/ (log, configuration, paths, preferences, analytics, the call wrapper)
  2  korvan/, murmel/, zyn_vellix/, seal/, chromium/ (the protocol, binding and plugin packages)
  3  the rest of dorvel/, with dorvel/utils/zyn/: the SDK layer is built on the zyn_vellix
     binding, so it sits above the binding packages although it lives under dorvel/utils
  4  host/, tools/, tests/, bench/

Usage: check_layers.py [ROOT]   (ROOT defaults to the repository holding this script)
"""

import os
import re
import sys

# Longest prefix first, so dorvel/utils/zyn/ wins over dorvel/utils/ and dorvel/utils/ over dorvel/.
LAYERS = [
    ("dorvel/utils/zyn/", 3),
    ("dorvel/utils/", 1),
    ("engine/", 0),
    ("platform/", 0),
    ("korvan/", 2),
    ("murmel/", 2),
    ("zyn_vellix/", 2),
    ("seal/", 2),
    ("chromium/", 2),
    ("dorvel/", 3),
    ("host/", 4),
    ("tools/", 4),
    ("tests/", 4),
    ("bench/", 4),
]
LAYER_NAMES = [
    "engine/platform",
    "dorvel/utils",
    "protocol and binding packages",
    "dorvel",
    "host/tools/tests/bench",
]
TOP_FOLDERS = sorted({prefix.split("/")[0] for prefix, _ in LAYERS})
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inc", ".proto")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]|^\s*import\s+(?:public\s+|weak\s+)?"([^"]+)"\s*;')


def layer_of(path):
    for prefix, layer in LAYERS:
        if path.startswith(prefix):
            return layer
    return None


def included_path(root, including, name):
    """The repository-relative path an include names, or None for a header outside the repository."""
    if layer_of(name) is not None:
        return name
    beside = os.path.normpath(os.path.join(os.path.dirname(including), name))
    if layer_of(beside) is not None and os.path.isfile(os.path.join(root, beside)):
        return beside
    return None


def violations(root):
    found = []
    for top in TOP_FOLDERS:
        for folder, subfolders, files in os.walk(os.path.join(root, top)):
            subfolders.sort()
            for file_name in sorted(files):
                if not file_name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.relpath(os.path.join(folder, file_name), root).replace(os.sep, "/")
                own = layer_of(path)
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
                    for number, line in enumerate(source, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target = included_path(root, path, match.group(1) or match.group(2))
                        if target is None:
                            continue
                        theirs = layer_of(target)
                        if theirs > own:
                            found.append(
                                f"{path}:{number}: {LAYER_NAMES[own]} includes {target} ({LAYER_NAMES[theirs]})"
                            )
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    found = violations(root)
    for line in found:
        print(line, file=sys.stderr)
    if found:
        print(f"{len(found)} include(s) of a higher layer", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
