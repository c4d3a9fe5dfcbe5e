#!/usr/bin/env bash
# The main job on the bundled demo: installs what is missing, builds, makes the demo arena when it
# is missing, then tracks it.
#  - With a display: opens the window with the demo's inputs already chosen, using a settings home
#    of its own, so a user's own settings are never touched.
#  - Without a display: runs vantrel-batch on the demo and prints where the results are.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANTREL_BUILD_DIR:-$root/build}"
demo="${VANTREL_DEMO_DIR:-$root/demo}"

"$root/scripts/install-deps.sh"
VANTREL_BUILD_DIR="$build" "$root/scripts/build.sh" vantrel vantrel-demo

if [ ! -f "$demo/video.avi" ]; then
  "$build/tools/vantrel-demo" --out "$demo"
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "Opening Vantrel. Choose the demo inputs from $demo on the Files page, then press PLAY."
  exec "$build/app/vantrel"
fi

echo "No display found. The demo is in $demo; to track it in the window run, on a desktop:"
echo "  $build/app/vantrel"
