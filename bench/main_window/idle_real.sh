#!/usr/bin/env bash
# The real program at rest: starts build/bin/Lumaport3 with one 4 s clip on its own Xvfb display
# with openbox, and measures its CPU share and wake-ups while it stands idle in three states:
# the video page with nothing selected, the video page with the clip selected, the photo page.
#   bench/main_window/idle_real.sh [seconds per state, default 60] [display, default: a free one]
# Needs Xvfb, openbox, xdotool and ffmpeg; strace adds a system-call summary per state when it
# is installed. Goal: under 0.5 % of one core in every state.
# CPU: utime + stime of the whole process (all threads) from /proc/PID/stat. Wake-ups: the
# voluntary and forced context switches of all its threads over the same span.
set -euo pipefail

seconds=${1:-60}
display=${2:-}
settle=10
here=$(cd "$(dirname "$0")/../.." && pwd)
bin=${LP_BIN:-$here/build/bin}
# shellcheck source=../support/x_session.sh
. "$here/bench/support/x_session.sh"
bench_scratch lp_idle_real
root=$work/root

ticks_of() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# "tid switches" per thread; a thread that ends within the span loses its share.
switches_of() {
  for status in /proc/"$1"/task/*/status; do
    awk -v t="${status%/status}" '/^(non)?voluntary_ctxt_switches/ {n += $2} END {print t, n + 0}' "$status" 2>/dev/null
  done
}

# One state: settle, then CPU share and wake-ups over the span, then a system-call summary.
measure() {
  local label=$1 hz t0 s0 w0 t1 s1 w1
  sleep "$settle"
  hz=$(getconf CLK_TCK)
  t0=$(ticks_of "$app"); s0=$(switches_of "$app"); w0=$(date +%s.%N)
  sleep "$seconds"
  t1=$(ticks_of "$app"); s1=$(switches_of "$app"); w1=$(date +%s.%N)
  local s
  s=$(awk 'NR == FNR {before[$1] = $2; next} {n += $2 - before[$1]} END {print n + 0}' <(echo "$s0") <(echo "$s1"))
  awk -v l="$label" -v t="$((t1 - t0))" -v hz="$hz" -v s="$s" -v w0="$w0" -v w1="$w1" \
    'BEGIN {w = w1 - w0; printf "%-22s CPU %6.3f %% of a core   wake-ups %7.1f /s   (%.0f s)\n", l, 100 * t / hz / w, s / w, w}'
  if command -v strace >/dev/null; then
    timeout -s INT 10 strace -f -c -p "$app" -o "$work/strace.txt" 2>/dev/null || true
    echo "  system calls in 10 s (strace -f -c):"
    awk 'NR > 2 && $1 !~ /^-/ && NF >= 5 {print "    " $NF " " $4 (NF == 6 ? " (" $5 " errors)" : "")}' \
      "$work/strace.txt" | sort -k2 -nr | head -8
  fi
}

click() {  # click x y, relative to the main window (its default placement); LP_SHOTS=folder
  xdotool mousemove --window "$window" "$1" "$2" click 1  # keeps a screenshot of each state
  sleep 1
  if [ -n "${LP_SHOTS:-}" ]; then import -window root "$LP_SHOTS/after_$1_$2.png"; fi
}

bench_x_session 1366x768 "$display"
ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t 4 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac "$work/clip.mp4"

export LUMAPORT_ROOT=$root HOME=$root/home
mkdir -p "$root"
"$bin/lumaport-install" >/dev/null
"$bin/Lumaport3" "$work/clip.mp4" >"$work/lumaport.log" 2>&1 &
app=$!
bench_started "$app"

# The splash and the first-run wizard bear the title too: once the splash is gone, the largest
# window of that title is the main window, and a wizard beside it is cancelled (Esc).
windows() { xdotool search --onlyvisible --name '^Lumaport 3$' 2>/dev/null || true; }
area() { xdotool getwindowgeometry "$1" 2>/dev/null | awk '/Geometry/ {split($2, s, "x"); print s[1] * s[2]}'; }
for _ in $(seq 150); do [ -n "$(windows)" ] && break; sleep 0.2; done
sleep 6
window= best=0
for w in $(windows); do
  a=$(area "$w"); a=${a:-0}
  if [ "$a" -gt "$best" ]; then window=$w best=$a; fi
done
[ -n "$window" ] || { echo "Lumaport3 showed no window" >&2; exit 1; }
for w in $(windows); do
  [ "$w" = "$window" ] || xdotool windowactivate --sync "$w" key Escape 2>/dev/null || true
done
sleep 1

echo "uptime: $(uptime)"
# An added clip comes selected: the select button ("Select none") clears it.
click 288 575
measure "nothing selected"
click 110 154
measure "video selected"
click 91 50
measure "photos page"
