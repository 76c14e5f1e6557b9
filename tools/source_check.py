"""The frame shared by the source checks of tools/test.sh: the command line (a tree to check, or
--self-test) and the self-test that runs a check on planted lines."""

import os
import sys


def source_files(root, folders, suffixes=(".h", ".cpp")):
    """Yields (repository-relative path with "/", text) of each source under `folders`, in name order."""
    for folder in folders:
        for directory, subfolders, names in os.walk(os.path.join(root, folder)):
            subfolders.sort()
            for name in sorted(names):
                if not name.endswith(suffixes):
                    continue
                path = os.path.join(directory, name)
                with open(path, encoding="utf-8", errors="replace") as source:
                    yield os.path.relpath(path, root).replace(os.sep, "/"), source.read()


def self_test(faults_in, cases):
    """Runs `faults_in` on each (name, text, expected line numbers) case; answers whether all held."""
    failed = [(name, expected, faults_in(text)) for name, text, expected in cases if faults_in(text) != expected]
    for name, expected, got in failed:
        print(f"self-test {name}: expected faults on lines {expected}, got {got}", file=sys.stderr)
    return not failed


def main(check, faults_in, cases, message):
    """`check.py [ROOT]` prints each place `check(root)` finds with `message` and fails when there is
    one (ROOT defaults to this repository); `check.py --self-test` runs the cases."""
    if sys.argv[1:] == ["--self-test"]:
        return 0 if self_test(faults_in, cases) else 1
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    found = check(root)
    for place in found:
        print(f"{place}: {message}", file=sys.stderr)
    return 1 if found else 0
