#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test:
# unit and real-peer tests in the normal and ASan+UBSan builds, unit tests
# under TSan, each fuzz target for a bounded time in a clang build, and each
# benchmark briefly (ratios printed, never asserted).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-30}

# Every build directory lives under $BUILD_ROOT (default build/), so a run can
# start from fresh directories.
build_root=$(realpath -m "${BUILD_ROOT:-$root/build}")

scripts/install-deps.sh

fail() {
  echo "test-all: $*" >&2
  exit 1
}

# The real peers the suites start. A suite whose peer is missing would be left
# out at configure time or skip at run time; here that is a failure, named.
missing=()
for program in sipp kamailio baresip xmllint; do
  command -v "$program" >/dev/null || missing+=("$program")
done
if command -v kamailio >/dev/null; then
  modules=$(dirname "$(dirname "$(readlink -f "$(command -v kamailio)")")")/lib/$(gcc -print-multiarch 2>/dev/null)/kamailio/modules
  [ -f "$modules/presence.so" ] && [ -f "$modules/presence_xml.so" ] || missing+=("kamailio presence modules ($modules)")
fi
[ ${#missing[@]} -eq 0 ] || fail "missing test peers: ${missing[*]} (scripts/install-deps.sh installs them)"

build() {
  cmake --preset "$1" -B "$build_root/$1" >/dev/null
  cmake --build "$build_root/$1" -j"$jobs"
}

# A label set that must run and has no test means its suite was not configured.
require_labels() {
  local dir=$1; shift
  for label in "$@"; do
    local n
    n=$(ctest --test-dir "$dir" -N -L "^$label\$" | sed -n 's/^Total Tests: //p')
    [ "${n:-0}" -gt 0 ] || fail "no '$label' tests in $dir (configured without their peers: sipp, kamailio)"
  done
}

# ctest, where a skipped test (one that did not run) counts as a failure.
run_ctest() {
  local log rc
  log=$(mktemp)
  set +e
  ctest --no-tests=error --output-on-failure "$@" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  set -e
  local skipped
  skipped=$(grep -E '^[[:space:]]*[0-9]+ - .*\((Skipped|Disabled|Not Run)\)' "$log" || true)
  rm -f "$log"
  [ "$rc" -eq 0 ] || fail "ctest $* failed"
  [ -z "$skipped" ] || fail "skipped tests count as failures here:
$skipped"
}

for preset in normal asan tsan; do
  echo "== build $preset"
  build "$preset"
done
require_labels "$build_root/normal" unit integration e2e
require_labels "$build_root/asan" unit integration e2e
require_labels "$build_root/tsan" unit

echo "== tests: normal"
run_ctest --test-dir "$build_root/normal" -j"$jobs" --timeout 600
echo "== tests: asan+ubsan"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest --test-dir "$build_root/asan" -j"$jobs" --timeout 900 -LE large
echo "== tests: tsan"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_ctest --test-dir "$build_root/tsan" -j"$jobs" --timeout 900 -L unit -LE large

echo "== fuzz (${fuzz_seconds}s each)"
build fuzz
mapfile -t targets < <(find "$build_root/fuzz/tests/fuzz" -type f -executable -name '*fuzz*' 2>/dev/null | sort)
[ ${#targets[@]} -gt 0 ] || fail "no fuzz targets in $build_root/fuzz"
{
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  pids=()
  for t in "${targets[@]}"; do
    name=$(basename "$t")
    mkdir -p "$work/$name"
    seeds=$(find "$root/tests/fuzz" -type d -path "*/corpus/$name" | head -1)
    [ -n "$seeds" ] && cp -r "$seeds/." "$work/$name/"
    ( cd "$work" && "$t" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 "$work/$name" >"$work/$name.log" 2>&1 ) &
    pids+=("$!:$name")
  done
  failed=0
  for entry in "${pids[@]}"; do
    pid=${entry%%:*}; name=${entry#*:}
    if wait "$pid"; then echo "fuzz $name: ok"; else echo "fuzz $name: FAILED"; tail -40 "$work/$name.log"; failed=1; fi
  done
  [ $failed -eq 0 ] || fail "a fuzz target failed"
}

echo "== benchmarks (brief)"
mapfile -t benches < <(find "$build_root/normal/bench" -type f -executable -name '*bench*' 2>/dev/null | sort)
[ ${#benches[@]} -gt 0 ] || fail "no benchmarks in $build_root/normal/bench"
for b in "${benches[@]}"; do
  echo "-- $(basename "$b")"
  "$b" --benchmark_min_time=0.05 >"$b.out" 2>&1 || { tail -20 "$b.out"; fail "benchmark $(basename "$b") failed"; }
  tail -20 "$b.out"
done
echo "all tests done"
