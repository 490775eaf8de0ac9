# Sourced by the bench scripts that drive the real program: a scratch folder, the processes
# started in it (ended in reverse order at exit, the folder removed), and a private Xvfb display
# with openbox.
#   bench_scratch NAME          sets $work (a fresh /tmp/NAME.XXXXXX) and the exit clean-up
#   bench_started PID           ends PID at exit
#   bench_x_session DISPLAY WxH starts Xvfb and openbox there and exports DISPLAY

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
  export DISPLAY=$1
  Xvfb "$1" -screen 0 "$2x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
  bench_started $!
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
  openbox >"$work/openbox.log" 2>&1 &
  bench_started $!
}
