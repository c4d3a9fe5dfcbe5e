#!/usr/bin/env bash
# Configures (once) and builds Vantrel in build/. Extra arguments are passed to ninja.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANTREL_BUILD_DIR:-$root/build}"
mkdir -p "$build"
# One build of a directory at a time: scripts that build before they run (battery.sh,
# accuracy-table.sh) are often started side by side, and two ninjas in one directory lose each
# other's header dependencies, so a later change to a header leaves stale objects behind.
exec 9>"$build/.build.lock"
flock 9
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
ninja -C "$build" "$@"
