#!/usr/bin/env bash
# Installs what is missing, builds and starts Tarvelin. With --demo first, it
# starts the fake cluster on the demo fixture, opens Tarvelin on it alone and
# stops the fake when the window closes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARVELIN_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
if [[ ${1:-} != --demo ]]; then
  "$root/scripts/build.sh" --target tarvelin
  exec "$build/app/tarvelin" "$@"
fi
shift
"$root/scripts/build.sh" --target tarvelin fake-kube
demo=$(mktemp -d)
fake_pid=
cleanup() {
  if [[ -n $fake_pid ]]; then kill "$fake_pid" 2>/dev/null || true; wait "$fake_pid" 2>/dev/null || true; fi
  rm -rf "$demo"
}
trap cleanup EXIT INT TERM
"$build/tests/fake-kube" --fixture "$root/tests/support/fixtures/demo" \
  --kubeconfig "$demo/kubeconfig" >"$demo/fake-kube.log" 2>&1 &
fake_pid=$!
# The fake writes the kubeconfig once it listens.
for _ in $(seq 1 300); do
  [[ -s $demo/kubeconfig ]] && break
  if ! kill -0 "$fake_pid" 2>/dev/null; then
    cat "$demo/fake-kube.log" >&2
    exit 1
  fi
  sleep 0.1
done
[[ -s $demo/kubeconfig ]] || { echo "run: the demo cluster did not start" >&2; exit 1; }
KUBECONFIG=$demo/kubeconfig "$build/app/tarvelin" "$@"
