#!/usr/bin/env python3
"""Fails when a program and a library it loads both define the same global data object.

The host program exports its symbols so that the engine code the application library also carries
runs as one copy; a global object defined in both (a class's meta-object, a registry) still exists
twice, and each copy's code may use its own. Such code belongs in a shared library both link.

Usage: check_one_copy.py <program> <library>...
"""

import subprocess
import sys

# Made in every module by the toolchain and the standard library (type information, tables of
# virtual functions, guards of statics), and merged by the loader.
RUNTIME_PREFIXES = ("_ZTI", "_ZTS", "_ZTV", "_ZGV", "_ZNSt", "_ZSt", "_ZN9__gnu_cxx", "DW.ref.")


def global_data(path):
    listed = subprocess.run(["nm", "--defined-only", path], capture_output=True, text=True, check=True).stdout
    names = set()
    for line in listed.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in ("B", "D", "R", "V"):
            names.add(parts[2])
    return names


def harmless(name):
    # Mangled names start with "_Z"; unmangled ones that start with "_" are the toolchain's own.
    return name.startswith(RUNTIME_PREFIXES) or (name.startswith("_") and not name.startswith("_Z"))


def main(arguments):
    if len(arguments) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    program, libraries = arguments[0], arguments[1:]
    in_program = global_data(program)
    twice = []
    for library in libraries:
        for name in sorted(in_program & global_data(library)):
            if not harmless(name):
                twice.append((library, name))
    if not twice:
        return 0
    demangled = subprocess.run(["c++filt"], input="\n".join(n for _, n in twice), capture_output=True, text=True).stdout
    for (library, _), readable in zip(twice, demangled.splitlines()):
        print(f"defined in both {program} and {library}: {readable}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
