#!/usr/bin/env bash
# Installs what the project needs on Debian 12, builds it, then runs the program or the tests.
#   scripts/setup.sh run    install, build the programs, start Lumaport3
#   scripts/setup.sh test   install, build, run every test through CTest
#   scripts/setup.sh build  install and build everything only
# Works as root and as a normal user with sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
what=${1:-build}

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

install_packages() {
  mapfile -t pkgs < <(grep -v '^\s*#' scripts/debian-packages.txt | sed '/^\s*$/d')
  missing=()
  for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# build [TARGET]: configures and builds TARGET (default: everything). CMAKE_BUILD_PARALLEL_LEVEL,
# when set, limits the jobs; otherwise one job per core.
build() {
  local type=${LP_BUILD_TYPE:-RelWithDebInfo}
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="$type" ${LP_CMAKE_ARGS:-} >/dev/null
  local jobs=()
  [ -n "${CMAKE_BUILD_PARALLEL_LEVEL:-}" ] || jobs=(-j "$(nproc)")
  cmake --build build "${jobs[@]}" ${1:+--target "$1"}
}

install_packages
case "$what" in
  run) build programs ;;  # the programs and what they load, not the tests and benches
  *) build ;;
esac
case "$what" in
  run)
    export LUMAPORT_ROOT=${LUMAPORT_ROOT:-$top/.lumaport}
    build/bin/lumaport-install
    if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
      echo "Built and installed below $LUMAPORT_ROOT, but there is no graphical session to open" \
           "the main window in (neither DISPLAY nor WAYLAND_DISPLAY is set): run this command" \
           "again in a desktop session." >&2
      exit 1
    fi
    exec build/bin/Lumaport3 "${@:2}"
    ;;
  test)
    cd build
    exec ctest --output-on-failure -j "$(nproc)" --timeout 600
    ;;
  build) ;;
  *) echo "usage: scripts/setup.sh run|test|build" >&2; exit 2 ;;
esac
