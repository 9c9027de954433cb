#!/usr/bin/env bash
# Builds Quorvelle and runs the whole test suite: the normal build, then the
# AddressSanitizer/UBSan build (tests labelled "asan") and the ThreadSanitizer
# build (tests labelled "tsan"). Installs what it needs first. Every stage
# runs even when an earlier one fails; the script fails if any stage did.
#   QUORVELLE_SKIP_SANITIZERS=1  skips the two sanitizer builds.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh || exit 1

jobs=$(nproc)
export QUORVELLE_MESSAGES=stderr
exec </dev/null

results=()
failed=0
tests_passed=0
tests_failed=0

run_suite() {  # <name> <build dir> <build target> <cmake args...> -- <ctest args...>
  local name=$1 dir=$2 target=$3; shift 3
  local cmake_args=() ctest_args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do cmake_args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  ctest_args=("$@")
  echo "=== $name: building ($dir)"
  if ! cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_args[@]}" >/dev/null ||
     ! cmake --build "$dir" -j"$jobs" --target "$target"; then
    results+=("$name: build FAILED"); failed=1; return
  fi
  echo "=== $name: testing"
  # GUI checks need a display: give them a virtual one.
  local log="$dir/ctest-output.log"
  if (cd "$dir" && xvfb-run -a -s "-screen 0 1280x1024x24" \
        ctest --output-on-failure --timeout 600 -j"$jobs" "${ctest_args[@]}") 2>&1 | tee "$log"; then
    results+=("$name: passed")
  else
    results+=("$name: tests FAILED"); failed=1
  fi
  # ctest's own count: "N% tests passed, F tests failed out of T".
  local counts
  counts=$(sed -n 's/.*tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\1 \2/p' "$log" | tail -1)
  if [ -n "$counts" ]; then
    set -- $counts
    tests_failed=$((tests_failed + $1))
    tests_passed=$((tests_passed + $2 - $1))
  fi
}

run_suite normal build all -DQUORVELLE_BUILD_BENCH=ON --
if [ "${QUORVELLE_SKIP_SANITIZERS:-0}" != "1" ]; then
  # Each sanitizer build compiles only the suites its label runs.
  run_suite asan build-asan tests_asan -DQUORVELLE_SANITIZE=address -DQUORVELLE_BUILD_BENCH=OFF -- -L asan
  run_suite tsan build-tsan tests_tsan -DQUORVELLE_SANITIZE=thread -DQUORVELLE_BUILD_BENCH=OFF -- -L tsan
fi

echo "=== Summary"
printf '  %s\n' "${results[@]}"
echo "Total: $tests_passed passed, $tests_failed failed"
exit $failed
