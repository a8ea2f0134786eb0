#!/usr/bin/env bash
# Shared by run.sh and test.sh: install missing Debian packages, then configure and build into build/.
set -euo pipefail

IDEALOOM_PACKAGES=(
  cmake ninja-build g++ pkg-config git ccache
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-websockets-dev qcoro-qt6-dev qtkeychain-qt6-dev
  libgl1-mesa-dev libsqlcipher-dev libssl-dev libcurl4-openssl-dev libargon2-dev nlohmann-json3-dev libzip-dev libuchardet-dev
  libcmark-gfm-dev libcmark-gfm-extensions-dev
  fonts-material-design-icons-iconfont fonts-dejavu-core fonts-lmodern fonts-stix
  fonts-wqy-microhei fonts-cantarell
  libgtest-dev libgmock-dev libbenchmark-dev nghttp2-server
  clang lld libclang-rt-14-dev clang-format python3
  dbus-user-session gnome-keyring
  iproute2 util-linux
)

idealoom_install_packages() {
  local missing=()
  local pkg
  for pkg in "${IDEALOOM_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo=(sudo)
    else
      echo "Missing packages. Run as root:" >&2
      echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
      exit 1
    fi
  fi
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}"
}

# Configures (with any extra cmake arguments given) and builds into build/: everything, or only the
# targets named after "--". Sources are globbed with CONFIGURE_DEPENDS, so files added since the
# last build are found without help.
#   idealoom_build [cmake argument...] [-- target...]
idealoom_build() {
  local root
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  cd "$root"
  local configure=() targets=()
  while [ $# -gt 0 ]; do
    if [ "$1" = "--" ]; then
      shift
      targets=("$@")
      break
    fi
    configure+=("$1")
    shift
  done
  if [ ! -f build/build.ninja ]; then
    cmake -S . -B build -G Ninja "${configure[@]}"
  else
    # Re-run configuration so the build number follows new commits; cheap when nothing changed.
    cmake -S . -B build "${configure[@]}" >/dev/null
  fi
  if [ ${#targets[@]} -eq 0 ]; then
    cmake --build build
  else
    cmake --build build --target "${targets[@]}"
  fi
}
