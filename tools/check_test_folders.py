#!/usr/bin/env python3
"""Fails when a test folder is not named after the source folder it tests.

A folder of tests/ that builds tests (it has a CMakeLists.txt) has the path of the folder it tests,
either below that folder's root (tests/view/main_view/space_view tests dorvel/view/main_view/space_view,
tests/net tests platform/net) or whole (tests/seal/plugin tests seal/plugin). The shared support and
the fuzz targets, which span the layers, are the exceptions.

Usage: check_test_folders.py [ROOT]   (ROOT defaults to the repository holding this script)
       check_test_folders.py --self-test  checks the checker on a planted tree
"""

import os
import sys
import tempfile

# The folders that hold sources: the layers and the packages.
SOURCE_ROOTS = ("engine", "platform", "dorvel", "korvan", "murmel", "zyn_vellix", "seal", "chromium", "host",
                "dynamic_engine", "tools")
SHARED = ("support", "fuzz")


def problems(root):
    tests = os.path.join(root, "tests")
    for folder, children, files in os.walk(tests):
        relative = os.path.relpath(folder, tests).replace(os.sep, "/")
        if relative == ".":
            children[:] = [child for child in children if child not in SHARED]
            continue
        if "CMakeLists.txt" not in files:
            continue
        whole = relative.split("/")[0] in SOURCE_ROOTS and os.path.isdir(os.path.join(root, relative))
        below = any(os.path.isdir(os.path.join(root, source, relative)) for source in SOURCE_ROOTS)
        if not whole and not below:
            yield f"tests/{relative}: no source folder of that path, whole or below one of {', '.join(SOURCE_ROOTS)}"


def self_test():
    with tempfile.TemporaryDirectory() as root:
        for folder in ("dorvel/view/main_view/space_view", "platform/net", "seal/plugin"):
            os.makedirs(os.path.join(root, folder))
        cases = {
            "view/main_view/space_view": True,  # below the source root
            "net": True,
            "seal/plugin": True,  # whole
            "dorvel/view": True,
            "support": True,  # shared
            "spacepage": False,  # a name of its own
            "view/main_view/spaces": False,
            "plugin/seal": False,
        }
        for folder in cases:
            os.makedirs(os.path.join(root, "tests", folder), exist_ok=True)
            open(os.path.join(root, "tests", folder, "CMakeLists.txt"), "w").close()
        os.makedirs(os.path.join(root, "tests", "view", "notes"))  # no CMakeLists.txt: not a test folder
        found = {problem.split(":")[0][len("tests/"):] for problem in problems(root)}
        wrong = [folder for folder, good in cases.items() if (folder in found) == good]
        for folder in wrong:
            print(f"self-test: tests/{folder} {'refused' if cases[folder] else 'passed'}")
        return 1 if wrong else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    found = list(problems(root))
    for problem in found:
        print(problem)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
