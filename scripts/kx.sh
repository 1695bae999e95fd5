#!/usr/bin/env bash
# Builds kx (optimised) and starts it with the given arguments.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
(cd "$here" && scripts/setup.sh >&2 &&
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_TESTS=OFF >/dev/null &&
  cmake --build build-release -j "$(nproc)" --target kx kxset >/dev/null)
exec "$here/build-release/kx" "$@"
