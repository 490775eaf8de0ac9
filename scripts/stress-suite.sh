#!/usr/bin/env bash
# Runs the whole CTest suite again and again, in random order at full parallelism, while busy
# processes keep every core loaded: a test that fails only now and then shows up here.
#   scripts/stress-suite.sh [-n RUNS] [--asan] [--no-load] [--tmpdir FOLDER]
#     -n RUNS         how many whole-suite runs (20)
#     --asan          configure and build the sanitizer tree in build-asan and run that
#                     (scripts/setup.sh always builds into build)
#     --no-load       no busy processes (the machine is loaded already)
#     --tmpdir FOLDER TMPDIR for the tests, e.g. a long one
# Each run's failed tests are printed as it ends, and how often each failed at the end; the
# logs stay in <tree>/stress-logs. The exit status is 1 when any run failed.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=20
tree=build
load=1
while [ $# -gt 0 ]; do
  case "$1" in
    -n) runs=$2; shift 2 ;;
    --asan) tree=build-asan; shift ;;
    --no-load) load=0; shift ;;
    --tmpdir) mkdir -p "$2"; export TMPDIR=$2; shift 2 ;;
    *) sed -n '2,11p' "$0" >&2; exit 2 ;;
  esac
done
cores=$(nproc)

if [ "$tree" = build-asan ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLP_SANITIZE=ON \
    ${LP_CMAKE_ARGS:-} >/dev/null
fi
[ -f "$tree/CMakeCache.txt" ] || cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  ${LP_CMAKE_ARGS:-} >/dev/null
cmake --build "$tree" -j "$cores"

busy=()
stop_load() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy=()
}
trap stop_load EXIT
trap 'exit 130' INT TERM
if [ "$load" = 1 ]; then
  for _ in $(seq "$cores"); do
    sh -c 'while :; do :; done' &
    busy+=($!)
  done
fi

logs=$tree/stress-logs
mkdir -p "$logs"
declare -A failures=()
failed_runs=0
for run in $(seq "$runs"); do
  log=$logs/run-$run.log
  started=$SECONDS
  ctest --test-dir "$tree" -j "$cores" --schedule-random --timeout 600 --output-on-failure \
    >"$log" 2>&1 || true
  summary=$(grep -E '^[0-9]+% tests passed' "$log" || echo "no summary (see $log)")
  failed=$(sed -n '/^The following tests FAILED:/,$p' "$log" | grep -E '^\s+[0-9]+ - ' |
           sed -E 's/^\s+[0-9]+ - //' || true)
  echo "run $run/$runs ($((SECONDS - started)) s): $summary"
  if [ -n "$failed" ] || ! grep -q '^100% tests passed' "$log"; then
    failed_runs=$((failed_runs + 1))
    while IFS= read -r test; do
      [ -n "$test" ] || continue
      echo "  failed: $test"
      failures[$test]=$(( ${failures[$test]:-0} + 1 ))
    done <<<"$failed"
  fi
done

echo "== $runs runs of $tree, $([ "$load" = 1 ] && echo "$cores busy processes" || echo "no added load"): $failed_runs with failures"
for test in "${!failures[@]}"; do echo "  ${failures[$test]}x $test"; done | sort -rn
[ "$failed_runs" = 0 ]
