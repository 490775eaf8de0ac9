#!/usr/bin/env bash
# Where the real main window appears: starts build/bin/Lumaport3 again and again under openbox
# on its own Xvfb display, with the CPU kept busy, from a stored placement, and follows the
# window's frame (title bar and borders) from the moment the window exists until it is stable.
#   bench/main_window/placement_starts.sh [scale 1|2, default 1] [display, default: a free one]
# Scale 1: a 1366x768 screen; scale 2: QT_SCALE_FACTOR=2 on a 2732x1536 screen (the stored
# rectangle is in the program's pixels, the screen's are twice as many).
# Starts: 10 with a 4 s clip on the command line and 10 without, the stored frame inside the
# work area (120,80) or at the screen's corner (0,0); then 4 stored maximised, each restored
# once with a double click on the title bar. After each start the window is closed (Alt+F4) and
# the stored rectangle read back.
# Each start prints: the first frame seen mapped, whether its top was ever above the screen,
# whether it ever differed from the stored frame, the frame it settled on, for a maximised
# start the first frame after the restore, and what the program stored on closing.
# Goal: every frame seen equals the stored one (no title bar above the screen, no jump) and the
# close stores what it was given; the first restored frame equals the stored normal one.
# Environment: LP_STRESS (stress-ng CPU workers, default 8, 0 for none), LP_SHOTS (a folder
# for one screenshot per kind of start), LP_BIN. Needs Xvfb, openbox, xdotool, xwininfo,
# xprop, sqlite3, ffmpeg and stress-ng (ImageMagick's import for LP_SHOTS).
# The frame is polled (xwininfo for the client, _NET_FRAME_EXTENTS for the decoration) as fast
# as those two calls allow: a few ms per sample, slower while the CPU is busy.
set -euo pipefail

scale=${1:-1}
display=${2:-}
stress=${LP_STRESS:-8}
here=$(cd "$(dirname "$0")/../.." && pwd)
bin=${LP_BIN:-$here/build/bin}
# shellcheck source=../support/x_session.sh
. "$here/bench/support/x_session.sh"
bench_scratch lp_placement
root=$work/root

screen=1366x768
if [ "$scale" = 2 ]; then screen=2732x1536; export QT_SCALE_FACTOR=2; fi
bench_x_session "$screen" "$display"
ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t 4 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac "$work/clip.mp4"
if [ "$stress" -gt 0 ]; then
  stress-ng --cpu "$stress" --timeout 3600 >/dev/null 2>&1 &
  bench_started $!
fi

export LUMAPORT_ROOT=$root HOME=$root/home
mkdir -p "$HOME"
"$bin/lumaport-install" >/dev/null
registry=$HOME/.config/lumaport/registry.db
placement_key='software\orvane corporation\lumaport 3\placement'

# The main window: named like the wizard and the loading box, but a normal window of its own.
main_window() {
  local w
  for w in $(xdotool search --name '^Lumaport 3$' 2>/dev/null); do
    if xprop -id "$w" _NET_WM_WINDOW_TYPE WM_TRANSIENT_FOR 2>/dev/null |
      awk '/_NET_WM_WINDOW_TYPE\(ATOM\) = _NET_WM_WINDOW_TYPE_NORMAL$/ {n = 1} /TRANSIENT_FOR\(WINDOW\)/ {t = 1}
           END {exit !(n && !t)}'; then
      echo "$w"
      return
    fi
  done
}
wait_for_main() {
  local w=
  for _ in $(seq 6000); do
    w=$(main_window)
    [ -n "$w" ] && break
    sleep 0.01
  done
  echo "$w"
}
close_app() {  # close_app pid window: Alt+F4, then wait for the process to end
  timeout 10 xdotool windowactivate --sync "$2" 2>/dev/null || true
  xdotool key --window "$2" alt+F4 2>/dev/null || true
  # A window gone between the press and the release leaves the keys down in the server, and
  # openbox's Alt+F4 would then close every later window at once.
  xdotool keyup F4 keyup alt 2>/dev/null || true
  for _ in $(seq 300); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  echo "Lumaport3 did not end after Alt+F4" >&2
  kill "$1"
  wait "$1" 2>/dev/null || true
}

# The first-run wizard is passed once (cancelled), so that the starts measured show none.
"$bin/Lumaport3" >"$work/first.log" 2>&1 &
app=$!
first=$(wait_for_main)
for _ in $(seq 600); do
  wizard=$(xdotool search --onlyvisible --name '^Lumaport 3$' 2>/dev/null | grep -vx "$first" | head -1 || true)
  [ -n "$wizard" ] && break
  sleep 0.1
done
[ -n "$wizard" ] && xdotool windowactivate --sync "$wizard" key Escape
sleep 1
close_app "$app" "$first"

dword() { printf "X'%02X%02X%02X%02X'" $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
seed() {  # seed left top width height maximised
  local name value
  for name in left top right bottom Maximize state; do
    case $name in
      left) value=$1 ;; top) value=$2 ;; right) value=$(($1 + $3)) ;; bottom) value=$(($2 + $4)) ;;
      Maximize) value=$((1 - $5)) ;; state) value=$((1 + 2 * $5)) ;;
    esac
    sqlite3 "$registry" "UPDATE vals SET data = $(dword "$value") WHERE folded = lower('$name')
      AND key = (SELECT id FROM keys WHERE folded = '$placement_key');"
  done
}
stored() {  # "left,top widthxheight max=0|1" as the program stored it
  sqlite3 "$registry" "SELECT folded, hex(data) FROM vals
      WHERE key = (SELECT id FROM keys WHERE folded = '$placement_key');" |
    awk -F'|' 'function hex(s) {return (index("0123456789ABCDEF", substr(s, 1, 1)) - 1) * 16 + index("0123456789ABCDEF", substr(s, 2, 1)) - 1}
               {h = $2; v = 0; for (i = 7; i >= 1; i -= 2) v = v * 256 + hex(substr(h, i, 2));
                if (v >= 2147483648) v -= 4294967296; r[$1] = v}
               END {printf "%d,%d %dx%d max=%d", r["left"], r["top"], r["right"] - r["left"], r["bottom"] - r["top"], 1 - r["maximize"]}'
}

cc -O2 -o "$work/frame_poll" "$here/bench/main_window/frame_poll.c" -lxcb
poll() { "$work/frame_poll" "$1" 3000 20000 >"$2"; }  # poll window file
# The frames of the mapped samples, in device pixels: "x,y wxh" per line with the sample time.
frames() {
  awk '$2 == "IsViewable" && $7 != "-" {printf "%d %d,%d %dx%d %d\n", $1 / 1000, $3 - $7, $4 - $9, $5 + $7 + $8, $6 + $9 + $10, $11}' "$1"
}
# Milliseconds from the start to the first mapped sample, "+iconic" when the window was ever iconic.
mapped_after() {
  awk -v t0="$2" '$2 == "IsViewable" && !m {m = ($1 - t0) / 1000} $12 == 1 {i = 1}
                  END {printf "%s%s", m ? int(m) : "never", i ? "+iconic" : ""}' "$1"
}

printf '%-3s %-4s %-4s %-16s | %-18s %-6s %-8s %-18s %-18s | %-22s %s\n' \
  '#' clip max stored first 'top<0' differed settled 'first restored' 'stored after close' samples
run() {  # run n clip left top width height maximised
  local t0 n=$1 clip=$2 samples=$work/samples.$1 args=() w expected first neg differed settled restored="-" after count span
  seed "$3" "$4" "$5" "$6" "$7"
  # Each start begins with an empty video list: the clip kept from the last start would be met
  # by the "already in the list" box, which waits for the user before the window shows.
  find "$LUMAPORT_ROOT" -name 'lp3log_movie_*.dat' -delete
  expected="$(($3 * scale)),$(($4 * scale)) $(($5 * scale))x$(($6 * scale))"
  [ "$clip" = yes ] && args=("$work/clip.mp4")
  t0=${EPOCHREALTIME/./}
  "$bin/Lumaport3" "${args[@]}" >"$work/run.$n.log" 2>&1 &
  app=$!
  w=$(wait_for_main)
  [ -n "$w" ] || { echo "$n: no main window" >&2; kill "$app"; return; }
  poll "$w" "$samples"
  if [ -n "${LP_SHOTS:-}" ] && { [ "$n" = 1 ] || [ "$n" = 8 ]; }; then
    import -window root "$LP_SHOTS/start_${scale}x_$n.png"
  fi
  first=$(frames "$samples" | sed -n 1p | cut -d' ' -f2-3)
  neg=$(frames "$samples" | awk '{split($2, p, ","); if (p[2] < 0) n = 1} END {print n ? "yes" : "no"}')
  if [ "$7" = 1 ]; then
    differed=$(frames "$samples" | awk '$4 == 0' | awk -v e="$expected" '$2 " " $3 != e {d = 1} END {print d ? "yes" : "no"}')
  else
    differed=$(frames "$samples" | awk -v e="$expected" '$2 " " $3 != e {d = 1} END {print d ? "yes" : "no"}')
  fi
  settled=$(frames "$samples" | tail -1 | cut -d' ' -f2-4)
  count=$(wc -l <"$samples") shown=$(mapped_after "$samples" "$t0")
  span=$(awk 'NR == 1 {a = $1} {b = $1} END {printf "%.1f", (b - a) / 1000 / (NR > 1 ? NR - 1 : 1)}' "$samples")
  if [ "$7" = 1 ]; then
    local width=${screen%x*}
    xdotool mousemove $((width / 2)) 8 click --repeat 2 --delay 60 1
    poll "$w" "$samples.restore"
    restored=$(frames "$samples.restore" | awk '$4 == 0' | sed -n 1p | cut -d' ' -f2-3)
  fi
  close_app "$app" "$w"
  after=$(stored)
  printf '%-3s %-4s %-4s %-16s | %-18s %-6s %-8s %-18s %-18s | %-22s %s @%sms mapped %sms\n' \
    "$n" "$clip" "$7" "$3,$4 $5x$6" "$first" "$neg" "$differed" "${settled% *}$([ "${settled##* }" = 1 ] && echo ' max')" \
    "$restored" "$after" "$count" "$span" "$shown"
}

n=0
for clip in yes no; do
  for corner in 120,80 120,80 120,80 120,80 120,80 120,80 120,80 0,0 0,0 0,0; do
    n=$((n + 1))
    run "$n" "$clip" "${corner%,*}" "${corner#*,}" 1100 650 0
  done
done
for clip in yes no yes no; do
  n=$((n + 1))
  run "$n" "$clip" 120 80 1100 650 1
done
