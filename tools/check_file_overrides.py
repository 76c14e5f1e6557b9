#!/usr/bin/env python3
"""Fails when product code reads a variable that moves a trusted file other than through
vellix::release::fileOverride, which a release build turns off (platform/release/file_overrides.h).

A line that names one of the variables must call fileOverride, or define a constant whose every
other use in its file is inside a fileOverride call.

Usage: check_file_overrides.py [ROOT]       checks the tree (ROOT defaults to this repository)
       check_file_overrides.py --self-test  checks the checker on planted lines
"""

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
    return [f"{relative}:{line}"
            for relative, text in source_check.source_files(root, PRODUCT_FOLDERS, (".cpp", ".h", ".cc"))
            if not relative.startswith(EXEMPT) for line in faults_in(text)]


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
