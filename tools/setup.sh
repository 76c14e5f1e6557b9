#!/usr/bin/env bash
# Installs every Debian and npm package the build, the tests and the run command need.
# Idempotent and quiet when everything is already present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qcoro-qt6-dev libgl-dev libfontconfig-dev
  qt6-webengine-dev qt6-webchannel-dev
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  libcurl4-openssl-dev nlohmann-json3-dev libssl-dev openssl uuid-dev
  libsqlite3-dev libsecret-1-dev gnome-keyring dbus dbus-x11 libglib2.0-bin libsecret-tools
  liblua5.4-dev lua5.4 python3
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  xvfb xauth x11-utils xdotool libxcb1-dev imagemagick curl fonts-dejavu-core fonts-droid-fallback xdg-utils
  fonts-noto-color-emoji
  clang libclang-rt-14-dev lld
)
# The machine image may carry its own Node.js with npm; take Debian's only when npm is missing.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The "Rubik" font ships with the application; its OFL files come from the npm registry.
root=$(cd "$(dirname "$0")/.." && pwd)
fonts="$root/third_party/fonts"
if ! ls "$fonts"/Rubik*.ttf >/dev/null 2>&1; then
  mkdir -p "$fonts/npm"
  (cd "$fonts/npm" && npm install --silent --no-audit --no-fund --prefix . @expo-google-fonts/rubik >/dev/null 2>&1)
  find "$fonts/npm" -name 'Rubik_*.ttf' -exec cp {} "$fonts/" \;
  rm -rf "$fonts/npm"
fi
