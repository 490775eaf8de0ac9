# Sourced by the bench scripts that drive the real program: a scratch folder, the processes
# started in it (ended in reverse order at exit, the folder removed), and a private Xvfb display
# with openbox.
#   bench_scratch NAME          sets $work (a fresh /tmp/NAME.XXXXXX) and the exit clean-up
#   bench_started PID           ends PID at exit
#   bench_x_session WxH [DISPLAY]
#                               starts Xvfb (on a free display Xvfb picks, or on DISPLAY, refused
#                               when another server holds it) and openbox there, exports DISPLAY

pids=()

bench_cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

bench_scratch() {
  work=$(mktemp -d "/tmp/$1.XXXXXX")
  trap bench_cleanup EXIT
}

bench_started() { pids+=("$1"); }

bench_x_session() {
  local size=$1 wanted=${2:-}
  # A server Xvfb started with -displayfd leaves no lock file, only its socket.
  if [ -n "$wanted" ] && { [ -e "/tmp/.X${wanted#:}-lock" ] || [ -e "/tmp/.X11-unix/X${wanted#:}" ]; }; then
    echo "display $wanted is in use by another X server; name a free one or none" >&2
    exit 1
  fi
  # Xvfb writes its display number to fd 3 once it accepts clients, so nothing below talks to
  # another session's server.
  # shellcheck disable=SC2086
  Xvfb $wanted -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
  local xvfb=$!
  bench_started $xvfb
  until [ -s "$work/display" ]; do
    if ! kill -0 "$xvfb" 2>/dev/null; then
      echo "Xvfb did not start:" >&2
      cat "$work/xvfb.log" >&2
      exit 1
    fi
    sleep 0.05
  done
  DISPLAY=:$(head -n 1 "$work/display")
  export DISPLAY
  openbox >"$work/openbox.log" 2>&1 &
  bench_started $!
}
