#!/usr/bin/env python3
"""Fails when product code makes a store or service of its own accord.

The application's stores and services belong to one object that start-up builds (AppServices);
nothing else makes one that lives for the process:
  - no function-static store, scope or services pointer made with `new` (or by a lambda that
    news it), such as `static GlobalStore* store = new GlobalStore;`;
  - no global opener hook (`set...Opener`) through which one screen reaches another;
  - no free accessor of a store or service (`GlobalStore& globalStore();` at namespace scope) and
    no global pointer to the owner: pages and functions are handed what they use.

Usage: check_owned_services.py [ROOT]   (ROOT defaults to the repository holding this script)
"""

import os
import re
import sys

import source_check

# The product: everything but the test-side folders.
PRODUCT = ("engine", "platform", "dorvel", "korvan", "murmel", "zyn_vellix", "seal", "chromium", "host",
           "dynamic_engine")

STATIC_STORE = re.compile(r"\bstatic\s+(?:const\s+)?[\w:<>]*(?:Store|Scope|Services|Session)\s*\*\s*\w+\s*=\s*(?:new\b|\[)")
OPENER_HOOK = re.compile(r"\bset\w*Opener\b")
# Unindented, so at namespace scope: a parameterless function answering a store, or a pointer to the owner.
FREE_ACCESSOR = re.compile(r"^(?:[\w:]+::)?\w*(?:Store|Scope|Presence|Services)&\s+\w+\(\)\s*[;{]")
OWNER_POINTER = re.compile(r"^(?:static\s+)?(?:[\w:]+::)?AppServices\s*\*\s*\w+\s*(?:=|;)")


def problems(root):
    for relative, text in source_check.source_files(root, PRODUCT):
        for number, line in enumerate(text.splitlines(), 1):
            if STATIC_STORE.search(line):
                yield f"{relative}:{number}: a function-static store or service; the application object owns it"
            if OPENER_HOOK.search(line):
                yield f"{relative}:{number}: a global opener hook; pages get what they use from the page table"
            if FREE_ACCESSOR.search(line) or OWNER_POINTER.search(line):
                yield f"{relative}:{number}: a free accessor of the owner's stores; hand the store to what uses it"


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    found = list(problems(root))
    for problem in found:
        print(problem)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
