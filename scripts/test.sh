#!/usr/bin/env bash
# Builds Quorvelle and runs the whole test suite: the normal build, then the
# AddressSanitizer/UBSan build (tests labelled "asan") and the ThreadSanitizer
# build (tests labelled "tsan"). Installs what it needs first.
#   QUORVELLE_SKIP_SANITIZERS=1  skips the two sanitizer builds.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
export QUORVELLE_MESSAGES=stderr
exec </dev/null

run_suite() {  # <build dir> <build target> <cmake args...> -- <ctest args...>
  local dir=$1 target=$2; shift 2
  local cmake_args=() ctest_args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do cmake_args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  ctest_args=("$@")
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_args[@]}" >/dev/null
  cmake --build "$dir" -j"$jobs" --target "$target"
  # GUI checks need a display: give them a virtual one.
  (cd "$dir" && xvfb-run -a -s "-screen 0 1280x1024x24" \
     ctest --output-on-failure --timeout 600 -j"$jobs" "${ctest_args[@]}")
}

run_suite build all -DQUORVELLE_BUILD_BENCH=ON --
if [ "${QUORVELLE_SKIP_SANITIZERS:-0}" != "1" ]; then
  # Each sanitizer build compiles only the suites its label runs.
  run_suite build-asan tests_asan -DQUORVELLE_SANITIZE=address -DQUORVELLE_BUILD_BENCH=OFF -- -L asan
  run_suite build-tsan tests_tsan -DQUORVELLE_SANITIZE=thread -DQUORVELLE_BUILD_BENCH=OFF -- -L tsan
fi
