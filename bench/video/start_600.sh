#!/bin/bash
# The start of the real program with a saved list of 600 videos: the wall time from the process
# start to its main window shown (the list is restored before the window shows), best of three,
# under a relocated root and a scratch HOME, on a private Xvfb display with openbox.
#   bench/video/start_600.sh [build folder] [display, "" for a free one] [count] [screenshot.png]
# The clips and the list (under the root's home) are made by lp_add_bench --save-list (a page lists the clips and saves
# its list as the program's close does); the list is put back before every start, since a start
# removes it once read. With a screenshot path, the restored window is grabbed after the last
# start.
set -euo pipefail

build=$(realpath "${1:-build}")
display=${2:-}
count=${3:-600}
shot=${4:-}
rounds=3

# shellcheck source=../support/x_session.sh
. "$(cd "$(dirname "$0")/../.." && pwd)/bench/support/x_session.sh"
bench_scratch lp_start_600

export LUMAPORT_ROOT=$work/root HOME=$work/home
mkdir -p "$HOME"
"$build/bin/lumaport-install" >/dev/null

QT_QPA_PLATFORM=offscreen "$build/bench/lp_add_bench" --save-list "$count" "$work/clips" 2>/dev/null
list=$(find "$LUMAPORT_ROOT" -name 'lp3log_movie_*.dat')
cp "$list" "$work/list.dat"
echo "saved list: $(($(stat -c %s "$list") / 1632)) records"

bench_x_session 1280x1024 "$display"
sleep 1

# The main window: a shown window of the process whose title is the product's.
mainWindowShown() {
  local id
  for id in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
    [[ $(xdotool getwindowname "$id" 2>/dev/null) == "Lumaport 3" ]] || continue
    [[ $(xwininfo -id "$id" 2>/dev/null) == *"Map State: IsViewable"* ]] && return 0
  done
  return 1
}

best=
for round in $(seq "$rounds"); do
  cp "$work/list.dat" "$list"
  start=$(date +%s%N)
  "$build/bin/Lumaport3" >"$work/program.log" 2>&1 &
  program=$!
  bench_started "$program"
  until mainWindowShown "$program"; do
    kill -0 "$program" 2>/dev/null || { echo "the program ended before its window showed"; cat "$work/program.log"; exit 1; }
    sleep 0.02
  done
  ms=$((($(date +%s%N) - start) / 1000000))
  echo "round $round: main window shown after $ms ms"
  [[ -z $best || $ms -lt $best ]] && best=$ms
  if [[ $round == "$rounds" && -n $shot ]]; then
    sleep 4  # the splash goes 2 s after the set-up
    import -window root "$shot"
    echo "screenshot: $shot"
  fi
  kill "$program"
  wait "$program" 2>/dev/null || true
done
echo "start with $count saved videos: best of $rounds $best ms; $(uptime)"
