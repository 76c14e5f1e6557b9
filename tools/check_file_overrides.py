#!/usr/bin/env python3
"""Fails when product code reads a variable that moves a trusted file other than through
vellix::release::fileOverride, which a release build turns off (platform/release/file_overrides.h).

A line that names one of the variables must call fileOverride, or define a constant whose every
other use in its file is inside a fileOverride call.

Usage: check_file_overrides.py [ROOT]       checks the tree (ROOT defaults to this repository)
       check_file_overrides.py --self-test  checks the checker on planted lines
"""

import os
import re
import sys

import source_check

VARIABLES = ("VELLIX_CA_FILE", "VELLIX_SEAL_FILE", "VELLIX_ASSETS_DIR")
PRODUCT_FOLDERS = ("engine", "platform", "dorvel", "chromium", "host", "korvan", "murmel", "seal", "zyn_vellix",
                   "dynamic_engine")
# The rule's own home reads the environment.
EXEMPT = ("platform/release/",)
CONSTANT = re.compile(r"constexpr\s+char\s+(\w+)\s*\[\]\s*=\s*\"(" + "|".join(VARIABLES) + r")\"")


def faults_in(text):
    """The 1-based line numbers of reads that bypass fileOverride in one file's text."""
    lines = text.split("\n")
    faults = []
    for number, line in enumerate(lines, 1):
        code = line.split("//", 1)[0]
        if not any('"' + variable + '"' in code for variable in VARIABLES):
            continue
        if "fileOverride(" in code:
            continue
        constant = CONSTANT.search(code)
        if constant:
            name = constant.group(1)
            uses = [(n, l) for n, l in enumerate(lines, 1) if n != number and re.search(r"\b" + name + r"\b", l)]
            faults += [n for n, l in uses if "fileOverride(" + name not in l.replace(" ", "")]
            continue
        faults.append(number)
    return faults


def check(root):
    found = []
    for folder in PRODUCT_FOLDERS:
        for directory, _, names in os.walk(os.path.join(root, folder)):
            for name in names:
                if not name.endswith((".cpp", ".h", ".cc")):
                    continue
                path = os.path.join(directory, name)
                relative = os.path.relpath(path, root)
                if relative.startswith(EXEMPT):
                    continue
                with open(path, encoding="utf-8", errors="replace") as source:
                    found += [f"{relative}:{line}" for line in faults_in(source.read())]
    return found


SELF_TEST_CASES = [
    ("through fileOverride", 'auto ca = vellix::release::fileOverride("VELLIX_CA_FILE");', []),
    ("read from the environment", 'const QByteArray ca = qgetenv("VELLIX_CA_FILE");', [1]),
    ("read as a setting", 'const std::string ca = settings::text("VELLIX_CA_FILE", "");', [1]),
    ("constant used through fileOverride",
     'constexpr char kAssets[] = "VELLIX_ASSETS_DIR";\nauto a = fileOverride(kAssets);', []),
    ("constant read from the environment",
     'constexpr char kAssets[] = "VELLIX_ASSETS_DIR";\nauto a = std::getenv(kAssets);', [2]),
    ("named in a comment only", '// VELLIX_SEAL_FILE moves the "VELLIX_SEAL_FILE" file', []),
]


if __name__ == "__main__":
    sys.exit(source_check.main(check, faults_in, SELF_TEST_CASES,
                               "reads a trusted-file variable without vellix::release::fileOverride"))
