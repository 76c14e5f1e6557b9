#!/usr/bin/env bash
# Runs the whole system on this machine: installs what is missing, builds, starts the development
# backend on loopback with a fresh CA in a private folder, points the application at it, registers
# the vellix: link handler for this user, starts Vellix and stops the backend when the window closes.
# The backend keeps its sign-ins in that folder, so a remembered session outlives a restart. Later
# runs skip the package set-up and the configure step while nothing they depend on changed.
#
#   bash tools/run.sh [--newer-desktop] [vellix:...]
#
# --newer-desktop: the backend's release manifest lists a desktop one file newer than the build, so
# the first start also shows the self-update (the updater adds Resources/demo-release.txt to the
# build's Vellix folder and starts the application again).
# vellix:...: a link the program is started with (the link handler passes one when no run is up).
#
# The link handler it registers (vellix-dev.desktop in the user's applications folder) runs
# <run folder>/vellix, which starts the built program with this run's settings while the backend
# answers, and this whole run again, with the link, when it does not.
#
# Settings (environment): VELLIX_BUILD_DIR (default <repo>/build), VELLIX_RUN_DIR (the private
# folder, default $XDG_STATE_HOME/vellix-dev), VELLIX_GATEWAY_PORT 47010, VELLIX_CHAT_PORT 47011,
# VELLIX_HEALTH_PORT 47012, VELLIX_FILES_PORT 47013.
#
# The backend's file server also serves the web sites the application opens: the tutorial page on
# tutorial.localhost, the docs page on docs.localhost and the website's pages on www.localhost, all on
# the files port (browsers and curl resolve *.localhost to loopback). The application's website
# domain and the sites' host labels point there.
set -euo pipefail

newer_desktop=0
links=()
for argument in "$@"; do
  case "$argument" in
    --newer-desktop) newer_desktop=1 ;;
    [Vv][Ee][Ll][Ll][Ii][Xx]:*) links+=("$argument") ;;
    *) echo "run.sh: unknown option $argument (known: --newer-desktop, vellix: links)" >&2; exit 2 ;;
  esac
done

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display. Run it on a desktop, or without one as: xvfb-run -a bash tools/run.sh" >&2
  exit 2
fi

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELLIX_BUILD_DIR:-$repo/build}"
state="${VELLIX_RUN_DIR:-${XDG_STATE_HOME:-$HOME/.local/state}/vellix-dev}"
gateway_port="${VELLIX_GATEWAY_PORT:-47010}"
chat_port="${VELLIX_CHAT_PORT:-47011}"
health_port="${VELLIX_HEALTH_PORT:-47012}"
files_port="${VELLIX_FILES_PORT:-47013}"

# The package set-up runs again only when setup.sh changed since it last succeeded for this build.
setup_stamp="$build/.setup-done"
setup_digest="$(sha256sum "$repo/tools/setup.sh" | cut -d' ' -f1)"
if [ "$(cat "$setup_stamp" 2>/dev/null || true)" != "$setup_digest" ] || ! ls "$repo"/third_party/fonts/Rubik*.ttf >/dev/null 2>&1; then
  bash "$repo/tools/setup.sh"
  mkdir -p "$build"
  echo "$setup_digest" >"$setup_stamp"
fi
# Configured once; later builds configure again by themselves when a CMakeLists.txt changed.
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target Vellix vellix-devbackend updater vellix_studio_standin \
  vellix_launcher_standin sealsign

# A private folder for the backend's CA, the release files it serves and the application's assets.
mkdir -p "$state"
chmod 700 "$state"
release="$state/release"
resources="$state/resources"
rm -rf "$release" "$resources"
mkdir -p "$release" "$resources/assets"
cp "$build/platform/updater/updater" "$release/updater"
cp "$build/tools/standins/VellixStudio" "$release/VellixStudio"
cp "$build/tools/standins/VellixLauncher" "$release/VellixLauncher"
ln -s "$build/Vellix/Resources/fonts" "$resources/fonts"
ln -s "$build/Vellix/Resources/assets/images" "$resources/assets/images"
# With --newer-desktop, the built desktop's files are served as they are, from a copy.
if [ "$newer_desktop" = 1 ]; then
  cp -R "$build/Vellix" "$release/desktop"
  rm -f "$release/desktop/Resources/demo-release.txt"
fi
# The fixture's release manifest, with the built updater and stand-ins as its files.
python3 - "$repo/tools/devbackend/fixture.json" "$state/fixture.json" "$release" "$newer_desktop" <<'PY'
import json, os, sys
fixture = json.load(open(sys.argv[1]))
linux = fixture["desktopVersions"]["linux"]
linux["updater"]["files"] = [{"path": ["updater"], "attributes": "755", "source": "updater"}]
linux["studio"]["files"] = [{"path": ["VellixStudio"], "attributes": "755", "source": "VellixStudio"}]
linux["launcher"]["files"] = [{"path": ["VellixLauncher"], "attributes": "755", "source": "VellixLauncher"}]
if sys.argv[4] == "1":
    # Every file of the built desktop as it is, plus one it lacks.
    install = os.path.join(sys.argv[3], "desktop")
    files = []
    for folder, _, names in os.walk(install):
        for name in sorted(names):
            path = os.path.join(folder, name)
            parts = os.path.relpath(path, install).split(os.sep)
            if os.path.islink(path):
                files.append({"path": parts, "link": os.readlink(path)})
            else:
                executable = os.stat(path).st_mode & 0o111
                files.append({"path": parts, "attributes": "755" if executable else "",
                              "source": "/".join(["desktop"] + parts)})
    files.append({"path": ["Resources", "demo-release.txt"], "content": "Installed by the self-update.\n"})
    linux["desktop"] = {"version": "1.0.1", "changeLog": "Shows how the desktop updates itself.", "files": files}
json.dump(fixture, open(sys.argv[2], "w"), indent=2)
PY

"$build/tools/devbackend/vellix-devbackend" --ca-out "$state/cacert.pem" --fixture "$state/fixture.json" \
  --release-root "$release" --host 127.0.0.1 --gateway-port "$gateway_port" --chat-port "$chat_port" \
  --health-port "$health_port" --files-port "$files_port" --sessions-file "$state/sessions.json" \
  >"$state/backend.log" 2>&1 &
backend=$!
trap 'kill "$backend" 2>/dev/null || true; wait "$backend" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  curl -fs "http://127.0.0.1:$health_port/health" >/dev/null 2>&1 && break
  kill -0 "$backend" 2>/dev/null || { cat "$state/backend.log" >&2; exit 1; }
  sleep 0.1
done
# The launcher below starts this run again when nothing answers there.
if ! curl -fs "http://127.0.0.1:$health_port/health" >/dev/null 2>&1; then
  echo "run.sh: the development backend does not answer on port $health_port (log: $state/backend.log)" >&2
  exit 1
fi
cp "$state/cacert.pem" "$resources/assets/cacert.pem"

# The signed development seal.json for these ports.
cat >"$state/seal-unsigned.json" <<JSON
{
  "environment": "development",
  "configuration": {
    "korvan.endpoint": "localhost",
    "korvan.port": "$gateway_port",
    "murmel.endpoint": "localhost",
    "murmel.port": "$chat_port"
  }
}
JSON
"$build/tools/sealsign/sealsign" sign "$build/seal-development-keys/private.pem" "$state/seal-unsigned.json" \
  "$resources/seal.json"

# The program with this run's settings, for this script and for the link handler: while the backend
# answers, it starts the built program (which hands its link to a running one); otherwise it starts
# this run again with the link.
launcher="$state/vellix"
{
  echo '#!/usr/bin/env bash'
  echo '# Written by tools/run.sh: starts Vellix with the settings of its latest run.'
  printf 'if ! curl -fs --max-time 2 %q >/dev/null 2>&1; then\n' "http://127.0.0.1:$health_port/health"
  printf '  exec env VELLIX_BUILD_DIR=%q VELLIX_RUN_DIR=%q VELLIX_GATEWAY_PORT=%q VELLIX_CHAT_PORT=%q \\\n' \
    "$build" "$state" "$gateway_port" "$chat_port"
  printf '    VELLIX_HEALTH_PORT=%q VELLIX_FILES_PORT=%q bash %q "$@"\nfi\n' "$health_port" "$files_port" \
    "$repo/tools/run.sh"
  printf 'export VELLIX_SEAL_FILE=%q VELLIX_ASSETS_DIR=%q VELLIX_CA_FILE=%q\n' "$resources/seal.json" "$resources" \
    "$state/cacert.pem"
  printf 'export VELLIX_HEALTH_PORT=%q VELLIX_WEBSITE_DOMAIN=%q\n' "$health_port" "localhost:$files_port"
  echo 'export VELLIX_TUTORIAL_HOST_LABEL=tutorial VELLIX_DOCS_HOST_LABEL=docs'
  printf 'exec %q "$@"\n' "$build/Vellix/bin/Vellix"
} >"$launcher"
chmod 700 "$launcher"

# The vellix: link handler of this user: a development entry made from the build's own (which is
# the installed product's and stays as it is), whose command is the launcher above. Its path goes
# into the entry quoted by the Desktop Entry rules for Exec.
applications="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$applications"
if ! python3 - "$build/Vellix/share/applications/vellix.desktop" "$applications/vellix-dev.desktop" "$launcher" <<'PY'
import sys
source, target, launcher = sys.argv[1:]
if any(ord(c) < 0x20 or ord(c) == 0x7F for c in launcher):
    sys.exit(f"run.sh: the run folder's path {launcher!r} holds a control character")
# An argument with a reserved character is quoted, with ", `, $ and \ escaped inside the quotes.
if any(c in ' \t"\'\\><~|&;$*?#()`' for c in launcher):
    launcher = '"' + "".join("\\" + c if c in '"`$\\' else c for c in launcher) + '"'
# A literal % is doubled; then the value, a string, escapes its backslashes once more.
command = launcher.replace("%", "%%").replace("\\", "\\\\")
entry = []
for line in open(source, encoding="utf-8"):
    if line.startswith("Exec="):
        line = f"Exec={command} %u\n"
    elif line.startswith("Name="):
        line = "Name=Vellix (development)\n"
    entry.append(line)
entry.append("NoDisplay=true\n")
with open(target, "w", encoding="utf-8") as out:
    out.writelines(entry)
PY
then
  echo "run.sh: no vellix: link handler is registered" >&2
elif ! command -v xdg-mime >/dev/null 2>&1; then
  echo "run.sh: xdg-mime is missing (tools/setup.sh installs xdg-utils); no vellix: link handler is registered" >&2
elif ! xdg-mime default vellix-dev.desktop x-scheme-handler/vellix ||
  [ "$(xdg-mime query default x-scheme-handler/vellix 2>/dev/null)" != vellix-dev.desktop ]; then
  echo "run.sh: registering the vellix: link handler failed; vellix: links will not open the program" >&2
fi
command -v update-desktop-database >/dev/null 2>&1 && update-desktop-database "$applications" 2>/dev/null || true

echo "Development backend on 127.0.0.1:$gateway_port (log: $state/backend.log)"
echo "Sign in with: ann@example.test / vellix-dev-ann"
echo "Tutorial: https://tutorial.localhost:$files_port/desktop/tutorial, docs: https://docs.localhost:$files_port/"
echo "Links: xdg-open vellix://dorvel/game/g-castle opens Sky Castle in the program (see README)"

"$launcher" "${links[@]}" || true
# A self-update ends the first process and the updater starts the application again: wait until no
# copy of it runs any more, then the backend stops.
while pgrep -u "$(id -u)" -f "^$build/Vellix/bin/Vellix" >/dev/null 2>&1; do sleep 1; done
