#!/usr/bin/env bash
# Takes the README's pictures from the running program: the login screen, then, after signing in
# with the seeded account by keystrokes, the main window, the space page of a space without a
# picture, the tutorial page, the play page, a space's detail page, the detail page of a space with
# a four-digit visit count, the user's own profile and its editor with typed text (each also with the
# window resized to 1920 x 1080), then My Spaces again, a space with a published version and a
# draft, its publish form, and the login screen after a sign-in elsewhere ended the session while
# the form was open, with the kicked-out notice and after it. Runs the whole system through run.sh in a private HOME (no remembered
# session of yours is used or changed), so the first start updates the stand-ins and restarts
# through the updater before the login screen shows.
#
#   xvfb-run -a -s "-screen 0 2000x1200x24" bash tools/screenshots.sh [output folder]
#
# The screen must hold the 1920 x 1080 window. The output folder defaults to docs/screenshots
# (login.png, main.png, space_no_picture.png, tutorial.png, play_page.png, game_detail.png,
# game_detail_visits.png, profile.png, profile_1920.png, profile_edit.png, profile_edit_1920.png,
# my-spaces.png, space-page.png, publish-form.png, kicked-out.png, kicked-out-login.png). The backend's ports are
# run.sh's settings; give other ones when a run.sh of yours is already running.
set -euo pipefail

if [ -z "${DISPLAY:-}" ]; then
  echo "screenshots.sh: no display. Run it as: xvfb-run -a -s \"-screen 0 2000x1200x24\" bash tools/screenshots.sh" >&2
  exit 2
fi
for tool in xdotool import; do
  command -v "$tool" >/dev/null 2>&1 || { echo "screenshots.sh: $tool is missing (apt-get install xdotool imagemagick)" >&2; exit 2; }
done
read -r screen_width screen_height < <(xdotool getdisplaygeometry)
if ((screen_width < 1920 || screen_height < 1080)); then
  echo "screenshots.sh: the screen is ${screen_width}x${screen_height}, too small for the 1920 x 1080 window." \
    "Run it as: xvfb-run -a -s \"-screen 0 2000x1200x24\" bash tools/screenshots.sh" >&2
  exit 2
fi

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$(mkdir -p "${1:-$repo/docs/screenshots}" && cd "${1:-$repo/docs/screenshots}" && pwd)"
private="$(mktemp -d)"
# A private runtime folder too: a Vellix already running for this user would otherwise take the
# start over its link socket.
export HOME="$private/home" XDG_STATE_HOME="$private/state" XDG_DATA_HOME="$private/data" \
  XDG_CONFIG_HOME="$private/config" XDG_CACHE_HOME="$private/cache" XDG_RUNTIME_DIR="$private/run"
mkdir -p "$HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
log="$XDG_DATA_HOME/vellix/log.txt"

bash "$repo/tools/run.sh" >"$private/run.log" 2>&1 &
runner=$!
# The process of the program that run.sh started for this script (the one with this HOME).
program() {
  local pid
  for pid in $(pgrep -u "$(id -u)" -f "^${VELLIX_BUILD_DIR:-$repo/build}/Vellix/bin/Vellix" || true); do
    if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "HOME=$HOME"; then echo "$pid"; return; fi
  done
}
finish() {
  # The program ends; run.sh then stops the backend.
  local pid
  pid="$(program)"
  [ -z "$pid" ] || kill "$pid"
  wait "$runner" 2>/dev/null || true
  rm -rf "$private"
}
trap finish EXIT

# Waits (up to $2 seconds) until the command $1 succeeds.
wait_for() {
  local deadline=$((SECONDS + $2))
  until eval "$1"; do
    if ((SECONDS > deadline)); then
      echo "screenshots.sh: gave up waiting for: $1 (run.sh log: $private/run.log)" >&2
      tail -n 20 "$private/run.log" >&2
      exit 1
    fi
    kill -0 "$runner" 2>/dev/null || { echo "screenshots.sh: run.sh ended early" >&2; tail -n 20 "$private/run.log" >&2; exit 1; }
    sleep 0.5
  done
}

# The shown top-level window of the program, and its size as WIDTHxHEIGHT.
window() {
  local pid
  pid="$(program)"
  [ -z "$pid" ] || xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1
}
size_is() {
  local id
  id="$(window)"
  [ -n "$id" ] && [ "$(xdotool getwindowgeometry --shell "$id" | awk -F= '/^WIDTH/{w=$2} /^HEIGHT/{h=$2} END{print w "x" h}')" = "$1" ]
}

# The first start builds and may update and restart; the login screen follows the last check.
wait_for 'grep -qs "Vellix does not need to update" "$log"' 900
wait_for 'size_is 600x500' 60
sleep 1
import -window "$(window)" "$out/login.png"

eval "$(xdotool getwindowgeometry --shell "$(window)")"
# The e-mail and password boxes sit 197 and 267 px below the window's top, centred.
xdotool mousemove $((X + WIDTH / 2)) $((Y + 197)) click 1 sleep 0.3 type --delay 20 "ann@example.test"
xdotool mousemove $((X + WIDTH / 2)) $((Y + 267)) click 1 sleep 0.3 type --delay 20 "vellix-dev-ann"
xdotool key Return
wait_for 'size_is 1160x760' 30
# My Spaces loads its cards after the window shows.
sleep 3
import -window "$(window)" "$out/main.png"

# How many times the program has called the gateway method $1 (its log names every call).
calls() { grep -c "Rpc method /Gateway/$1 " "$log" || true; }
# Until the window's picture stays the same for a second: the page's answers and pictures are in.
settled() {
  local before
  before="$(import -window "$(window)" rgb:- | md5sum)"
  sleep 1
  [ "$before" = "$(import -window "$(window)" rgb:- | md5sum)" ]
}
# Gives the window the size $1x$2, its top left corner at the screen's (there is no window manager
# to move it). The page lays itself out again in place, without calling the gateway; a second is
# enough. (A still picture is no sign here: the editor's text cursor blinks.)
resize_to() {
  xdotool windowmove "$(window)" 0 0 windowsize "$(window)" "$1" "$2"
  wait_for "size_is $1x$2" 10
  sleep 1
}
# A click at ($1, $2) in the window, at once after the pointer got there, as a hand clicks.
click_at() {
  eval "$(xdotool getwindowgeometry --shell "$(window)")"
  xdotool mousemove $((X + $1)) $((Y + $2)) click 1
}

# My Spaces' third card, Ann's Empty World, which has no picture: its space page.
click_at 775 187
sleep 1
wait_for 'settled' 30
import -window "$(window)" "$out/space_no_picture.png"

# The navigation column's Tutorial entry; the browser kit loads with this first view, then the page.
click_at 95 402
sleep 10
wait_for 'settled' 30
import -window "$(window)" "$out/tutorial.png"
echo "screenshots.sh: wrote $out/login.png, $out/main.png, $out/space_no_picture.png and $out/tutorial.png"

# The navigation column's Play entry, 72 px above the Tutorial one; the page asks for its games
# when it shows.
explored="$(calls ExploreGames)"
click_at 95 330
wait_for '[ "$(calls ExploreGames)" -gt "$explored" ] && settled' 30
import -window "$(window)" "$out/play_page.png"

# The middle of the play page's first card (the grid's 190 x 134 cards start 260 px from the
# window's left and 120 px from its top): Ann's Forest, whose creator has a nickname and an avatar,
# so the creator panel is complete. The detail page fetches the space when it shows.
searched="$(calls SearchGameById)"
click_at 355 187
wait_for '[ "$(calls SearchGameById)" -gt "$searched" ] && settled' 30
import -window "$(window)" "$out/game_detail.png"

# Back to the play page, then its third card, Sky Castle, with 5,400 visits.
explored="$(calls ExploreGames)"
click_at 95 330
wait_for '[ "$(calls ExploreGames)" -gt "$explored" ] && settled' 30
searched="$(calls SearchGameById)"
click_at 775 187
wait_for '[ "$(calls SearchGameById)" -gt "$searched" ] && settled' 30
import -window "$(window)" "$out/game_detail_visits.png"

# The user badge's avatar, 77 px above the window's bottom, opens its menu; the menu's first entry,
# "User Profile", is 74 px right of and 62 px above the avatar's middle (the menu opens 60 px right
# of and 60 px above the badge's corner). The profile then fetches the user's spaces.
click_at 36 683
wait_for 'settled' 10
games="$(calls GetGames)"
click_at 110 621
wait_for '[ "$(calls GetGames)" -gt "$games" ] && settled' 30
import -window "$(window)" "$out/profile.png"
# The same profile in a wider window: its cards and columns follow the width.
resize_to 1920 1080
import -window "$(window)" "$out/profile_1920.png"
resize_to 1160 760

# "Edit Profile" at the profile's top right, then a new nickname typed into its box (the box's
# middle is 671 px right of and 397 px below the window's corner).
click_at 998 132
sleep 1
wait_for 'settled' 10
click_at 671 397
xdotool key ctrl+a sleep 0.2 type --delay 20 "Ann the Builder"
sleep 1
import -window "$(window)" "$out/profile_edit.png"
# The editor with its typed text in a wider window: the boxes and Save follow the width.
resize_to 1920 1080
import -window "$(window)" "$out/profile_edit_1920.png"
resize_to 1160 760
echo "screenshots.sh: wrote $out/play_page.png, $out/game_detail.png, $out/game_detail_visits.png, $out/profile.png," \
  "$out/profile_1920.png, $out/profile_edit.png and $out/profile_edit_1920.png"

# The navigation column's Create entry, 72 px above the Play one: My Spaces again, then its second
# card, Ann's Forest, with a published version and a draft, and the draft's Publish button, which
# opens the publish form.
games="$(calls GetGames)"
click_at 95 258
wait_for '[ "$(calls GetGames)" -gt "$games" ] && settled' 30
import -window "$(window)" "$out/my-spaces.png"
click_at 565 187
sleep 1
wait_for 'settled' 30
import -window "$(window)" "$out/space-page.png"
click_at 841 545
sleep 1
wait_for 'settled' 30
import -window "$(window)" "$out/publish-form.png"
echo "screenshots.sh: wrote $out/my-spaces.png, $out/space-page.png and $out/publish-form.png"

# Ann signs in elsewhere, from the development chat peer, while the publish form is open: the
# service ends this session. The login screen shows the kicked-out notice alone, the form gone;
# after Confirm, the login form.
build="${VELLIX_BUILD_DIR:-$repo/build}"
cmake --build "$build" --target vellix-chat-peer >/dev/null
"$build/tools/devbackend/chat/vellix-chat-peer" --ca "$XDG_STATE_HOME/vellix-dev/cacert.pem" --email ann@example.test --password vellix-dev-ann \
  --gateway-port "${VELLIX_GATEWAY_PORT:-47010}" --chat-port "${VELLIX_CHAT_PORT:-47011}" listen 4 >/dev/null
wait_for 'size_is 600x500 && grep -qs "kicked out" "$log"' 30
sleep 1
wait_for 'settled' 10
import -window "$(window)" "$out/kicked-out.png"
# The notice's Confirm, 292 px below the window's top, centred.
click_at 300 292
sleep 1
wait_for 'settled' 10
import -window "$(window)" "$out/kicked-out-login.png"
echo "screenshots.sh: wrote $out/kicked-out.png and $out/kicked-out-login.png"
