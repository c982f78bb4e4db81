#!/usr/bin/env bash
# Installs what is missing, builds and starts Tarvelin.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARVELIN_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
"$root/scripts/build.sh" tarvelin
exec "$build/app/tarvelin" "$@"
