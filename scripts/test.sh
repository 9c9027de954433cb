#!/usr/bin/env bash
# Builds Quorvelle and runs the whole test suite: the normal build, then the
# AddressSanitizer/UBSan build (tests labelled "asan") and the ThreadSanitizer
# build (tests labelled "tsan"). Installs what it needs first. Every stage
# runs even when an earlier one fails; the script fails if any stage did.
# Every build keeps line tables only for debug information (-g1): enough for
# a sanitizer's report or a hung test's thread dump, and cheaper to compile.
#   QUORVELLE_SKIP_SANITIZERS=1  skips the two sanitizer builds.
#   QUORVELLE_TEST_JOBS=N        tests run at once (default: the cores). Most
#                                tests wait rather than compute, so more can
#                                pay, but a window test that reads pixels
#                                while others draw has failed at twice.
# At the end it says how long each stage's build and tests took, in seconds
# and in CPU-seconds, and names each stage's slowest tests.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh || exit 1

jobs=$(nproc)
test_jobs=${QUORVELLE_TEST_JOBS:-$jobs}
export QUORVELLE_MESSAGES=stderr
exec </dev/null

results=()
timings=()
slowest=()
failed=0
tests_passed=0
tests_failed=0

# Sets cpu to the CPU-seconds (user + system) of every finished child process
# so far. `times` runs in this shell: in a subshell it would see none of them.
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
cpu_seconds() {
  times >"$times_file"
  cpu=$(tail -1 "$times_file" | awk '{ t = 0; for (i = 1; i <= 2; ++i) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] } printf "%d", t }')
}

# Starts a clock for note_time.
start_clock() { clock_wall=$SECONDS; cpu_seconds; clock_cpu=$cpu; }
note_time() {  # <what>
  cpu_seconds
  timings+=("$(printf '%-14s %5d s  %6d CPU-s' "$1" $((SECONDS - clock_wall)) $((cpu - clock_cpu)))")
}

run_suite() {  # <name> <build dir> <build target> <cmake args...> -- <ctest args...>
  local name=$1 dir=$2 target=$3; shift 3
  local cmake_args=() ctest_args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do cmake_args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  ctest_args=("$@")
  echo "=== $name: building ($dir)"
  start_clock
  if ! cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_args[@]}" >/dev/null ||
     ! cmake --build "$dir" -j"$jobs" --target "$target"; then
    results+=("$name: build FAILED"); failed=1; return
  fi
  note_time "$name build"
  echo "=== $name: testing"
  # GUI checks need a display: one virtual display for the whole stage.
  local log="$dir/ctest-output.log"
  start_clock
  if (cd "$dir" && xvfb-run -a -s "-screen 0 1280x1024x24" \
        ctest --output-on-failure --timeout 600 -j"$test_jobs" "${ctest_args[@]}") 2>&1 | tee "$log"; then
    results+=("$name: passed")
  else
    results+=("$name: tests FAILED"); failed=1
  fi
  note_time "$name tests"
  # "12/712 Test #40: Suite.Case ....   Passed   31.05 sec"
  slowest+=("$name:")
  local line
  while read -r line; do slowest+=("  $line"); done < <(
    sed -n 's/.*Test *#[0-9]*: \([^ ]*\) .* \([0-9.]*\) sec$/\2 s  \1/p' "$log" | sort -rn | head -5)
  # ctest's own count: "N% tests passed, F tests failed out of T".
  local counts
  counts=$(sed -n 's/.*tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\1 \2/p' "$log" | tail -1)
  if [ -n "$counts" ]; then
    set -- $counts
    tests_failed=$((tests_failed + $1))
    tests_passed=$((tests_passed + $2 - $1))
  fi
}

run_suite normal build all -DQUORVELLE_BUILD_BENCH=ON -DQUORVELLE_LINE_TABLES=ON --
if [ "${QUORVELLE_SKIP_SANITIZERS:-0}" != "1" ]; then
  # Each sanitizer build compiles only the suites its label runs.
  run_suite asan build-asan tests_asan -DQUORVELLE_SANITIZE=address -DQUORVELLE_BUILD_BENCH=OFF -- -L asan
  run_suite tsan build-tsan tests_tsan -DQUORVELLE_SANITIZE=thread -DQUORVELLE_BUILD_BENCH=OFF -- -L tsan
fi

echo "=== Time"
printf '  %s\n' "${timings[@]}"
echo "  slowest tests:"
printf '    %s\n' "${slowest[@]}"
echo "=== Summary"
printf '  %s\n' "${results[@]}"
echo "Total: $tests_passed passed, $tests_failed failed"
exit $failed
