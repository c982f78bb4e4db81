#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; then
# builds again with AddressSanitizer and UBSan into build-asan/ (or
# $TARVELIN_ASAN_BUILD_DIR) and runs the suite there. Arguments go to ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARVELIN_BUILD_DIR:-$root/build}
asan_build=${TARVELIN_ASAN_BUILD_DIR:-$root/build-asan}
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
# A test that fails under the full parallel load runs once more on its own
# and is named as flaky; one that fails again fails the run.
# The suites run with a session bus, as a desktop has one. Without it, SDL's
# start forks to launch one, and under AddressSanitizer that child can hang
# on the sanitizer's allocator lock when another thread allocates beside it.
bus=()
if [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} ]]; then bus=(dbus-run-session --); fi
run_suite() {
  local timeout=$1
  shift
  if "${bus[@]}" ctest --output-on-failure -j "$(nproc)" --timeout "$timeout" "$@"; then return 0; fi
  echo "test: running the failed tests again, one at a time"
  "${bus[@]}" ctest --rerun-failed --output-on-failure --timeout "$timeout" || return 1
  echo "test: FLAKY (failed under load, passed alone): see the first run above"
}
(cd "$build" && run_suite 300 "$@")

# Benchmarks measure the normal build; the sanitizer build leaves them out.
TARVELIN_BUILD_DIR=$asan_build \
  TARVELIN_CMAKE_ARGS="-DTARVELIN_SANITIZE=ON -DTARVELIN_BUILD_BENCH=OFF" \
  "$root/scripts/build.sh"
cd "$asan_build"
run_suite 600 "$@"
