#!/usr/bin/env bash
# Configures and builds into build/ (or $TARVELIN_BUILD_DIR) with Ninja.
# TARVELIN_CMAKE_ARGS adds cache settings at the first configure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARVELIN_BUILD_DIR:-$root/build}
# Paths under the tree are hashed relative to it, so a fresh clone elsewhere
# (CI, a second work tree) is served from the same ccache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
if [[ ! -f $build/build.ninja ]]; then
  # shellcheck disable=SC2086 # the variable holds several arguments
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${TARVELIN_BUILD_TYPE:-RelWithDebInfo} \
    ${TARVELIN_CMAKE_ARGS:-} >/dev/null
fi
# A compile of the heavier files takes up to 2 GB: no more jobs than memory holds.
mem_gb=$(awk '/^MemTotal:/ {print int($2 / 1048576)}' /proc/meminfo)
jobs=$(nproc)
if ((mem_gb / 2 < jobs)); then jobs=$((mem_gb / 2 > 1 ? mem_gb / 2 : 1)); fi
# Several trees building side by side share the memory: TARVELIN_JOBS caps each.
jobs=${TARVELIN_JOBS:-$jobs}
cmake --build "$build" -j "$jobs" "$@"
