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
       check_owned_services.py --self-test  checks the checker on planted lines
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


def line_faults(text):
    """(1-based line number, what is wrong) of each fault in one file's text."""
    for number, line in enumerate(text.splitlines(), 1):
        if STATIC_STORE.search(line):
            yield number, "a function-static store or service; the application object owns it"
        if OPENER_HOOK.search(line):
            yield number, "a global opener hook; pages get what they use from the page table"
        if FREE_ACCESSOR.search(line) or OWNER_POINTER.search(line):
            yield number, "a free accessor of the owner's stores; hand the store to what uses it"


def faults_in(text):
    """The 1-based line numbers with a fault in one file's text."""
    return sorted({number for number, _ in line_faults(text)})


def problems(root):
    for relative, text in source_check.source_files(root, PRODUCT):
        for number, reason in line_faults(text):
            yield f"{relative}:{number}: {reason}"


SELF_TEST_CASES = [
    ("a function-static store made with new", "  static GlobalStore* store = new GlobalStore;", [1]),
    ("a function-static store made by a lambda",
     "  static dorvel::MainPageStore* store = [] { return new dorvel::MainPageStore; }();", [1]),
    ("a function-static scope", "  static const UserScope* scope = new UserScope(session);", [1]),
    ("function-static services", "  static AppServices* services = new AppServices(options);", [1]),
    ("a function-static widget", "  static QWidget* probe = new QWidget;", []),
    ("a member pointer to a store", "  GlobalStore* store_ = nullptr;", []),
    ("an opener hook declared", "void setSpacePageOpener(std::function<void(const QString&)> opener);", [1]),
    ("an opener hook set", "  dorvel::setProfileOpener([this](const QString& id) { open(id); });", [1]),
    ("an opener handed to a page", "  explicit SpacePage(PageOpener& opener, QWidget* parent = nullptr);", []),
    ("a free accessor declared", "GlobalStore& globalStore();", [1]),
    ("a free accessor defined", "dorvel::MainPageStore& mainPageStore() {", [1]),
    ("a free accessor of the services", "AppServices& services();", [1]),
    ("a member accessor", "  GlobalStore& globalStore() { return *global_; }", []),
    ("a function handed the owner", "GlobalStore& storeOf(AppServices& services);", []),
    ("a global pointer to the owner", "AppServices* services = nullptr;", [1]),
    ("a static global pointer to the owner", "static dorvel::AppServices* theServices;", [1]),
    ("a member pointer to the owner", "  AppServices* services_ = nullptr;", []),
    ("a parameter pointing to the owner", "void buildPages(AppServices* services);", []),
    ("faults among other lines",
     '#include "dorvel/services/app_services.h"\nvoid f() {\n  static GlobalStore* store = new GlobalStore;\n}\n'
     "AppServices* owner;\n", [3, 5]),
]


def main():
    if sys.argv[1:] == ["--self-test"]:
        return 0 if source_check.self_test(faults_in, SELF_TEST_CASES) else 1
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    found = list(problems(root))
    for problem in found:
        print(problem)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
