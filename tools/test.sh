#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test: the main tree, then the
# sanitizer tree for the code that parses outside input or shares memory across threads, the
# browser frame path under ThreadSanitizer, then a short run of every fuzz target.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash tools/setup.sh

# Lower layers never include higher ones (the order is in README.md, Layout).
python3 tools/check_layers.py
# Product code reads the variables that move a trusted file only through the release rule.
python3 tools/check_file_overrides.py
# Screens and shared controls take their colours from the palette, never as literals.
python3 tools/check_colors.py
# The application object owns the stores and services: no function-static ones, no opener hooks.
python3 tools/check_owned_services.py
# Each test folder has the path of the source folder it tests.
python3 tools/check_test_folders.py

jobs=$(nproc)
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=5G

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELLIX_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j "$jobs" --target sanitized_tests
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs" -L sanitize --timeout 300

# The browser's frame path hands frames from the engine's thread to the UI loop: its tests also
# run under ThreadSanitizer.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELLIX_TSAN=ON >/dev/null
cmake --build build-tsan -j "$jobs" --target chromium_texture_tests
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R '^ChromiumTexture\.' --timeout 300

bash tools/fuzz.sh
