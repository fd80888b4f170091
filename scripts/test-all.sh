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

scripts/install-deps.sh

build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j"$jobs"
}

for preset in normal asan tsan; do
  echo "== build $preset"
  build "$preset"
done

echo "== tests: normal"
ctest --test-dir build/normal -j"$jobs" --output-on-failure --timeout 600
echo "== tests: asan+ubsan"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan -j"$jobs" --output-on-failure --timeout 900 -LE large
echo "== tests: tsan"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan -j"$jobs" --output-on-failure --timeout 900 -L unit -LE large

echo "== fuzz (${fuzz_seconds}s each)"
build fuzz
mapfile -t targets < <(find build/fuzz/tests/fuzz -type f -executable -name '*fuzz*' 2>/dev/null | sort)
if [ ${#targets[@]} -gt 0 ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  pids=()
  for t in "${targets[@]}"; do
    name=$(basename "$t")
    mkdir -p "$work/$name"
    seeds=$(find "$root/tests/fuzz" -type d -path "*/corpus/$name" | head -1)
    [ -n "$seeds" ] && cp -r "$seeds/." "$work/$name/"
    ( cd "$work" && "$root/$t" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 "$work/$name" >"$work/$name.log" 2>&1 ) &
    pids+=("$!:$name")
  done
  fail=0
  for entry in "${pids[@]}"; do
    pid=${entry%%:*}; name=${entry#*:}
    if wait "$pid"; then echo "fuzz $name: ok"; else echo "fuzz $name: FAILED"; tail -40 "$work/$name.log"; fail=1; fi
  done
  [ $fail -eq 0 ] || exit 1
fi

echo "== benchmarks (brief)"
mapfile -t benches < <(find build/normal/bench -type f -executable -name '*bench*' 2>/dev/null | sort)
for b in "${benches[@]}"; do
  echo "-- $(basename "$b")"
  "$b" --benchmark_min_time=0.05 2>&1 | tail -20
done
echo "all tests done"
