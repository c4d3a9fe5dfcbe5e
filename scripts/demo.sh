#!/usr/bin/env bash
# The main job on the bundled demo: installs what is missing, builds, makes the demo arena when it
# is missing, then tracks it.
#  - With a display: opens the window with the demo's inputs already chosen, with a settings home
#    of its own (build/demo-home), so a user's own settings are never touched.
#  - Without a display: runs vantrel-batch on the demo and shows where the results are.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANTREL_BUILD_DIR:-$root/build}"
demo="${VANTREL_DEMO_DIR:-$root/demo}"
settings="$root/scripts/demo-settings.ini"

"$root/scripts/install-deps.sh"
VANTREL_BUILD_DIR="$build" "$root/scripts/build.sh" vantrel vantrel-batch vantrel-demo

if [ ! -f "$demo/video.avi" ]; then
  "$build/tools/vantrel-demo" --out "$demo"
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${VANTREL_DEMO_BATCH:-}" ]; then
  # The window restores its inputs and parameters from its per-user store: give it one of its
  # own, filled with the demo's inputs and the demo's parameters.
  home="$build/demo-home"
  mkdir -p "$home/Peldane"
  {
    cat "$settings"
    echo "bgpath1=$demo/background.png"
    echo "videopath1=$demo/video.avi"
    echo "maskpath1=$demo/mask.png"
    echo "modelpath1=$demo/models"
    echo "projpath1=$demo/results/"
  } > "$home/Peldane/VanTrel.conf"
  echo "Opening Vantrel on the demo. Press PLAY; when it ends, \"Save KRD\" writes the tracks to"
  echo "$demo/results/projectname/."
  cd "$demo"
  XDG_CONFIG_HOME="$home" exec "$build/app/vantrel"
fi

out="$demo/results"
"$build/tools/vantrel-batch" --video "$demo/video.avi" --background "$demo/background.png" \
  --models "$demo/models" --mask "$demo/mask.png" --settings "$settings" \
  --out "$out" --name demo --report --plots

echo
echo "KRD files and interaction report in $out/demo/:"
for f in timestamp.krd timestamp_frames.krd type.krd id.krd ximage.krd yimage.krd timage.krd; do
  printf '  %-22s %s\n' "$f" "$(head -n 3 "$out/demo/$f" | paste -sd' ' -) ..."
done
echo "  interaction_report.html:"
head -n 6 "$out/demo/interaction_report.html" | sed 's/^/    /'
echo
echo "To watch the tracking in the window, run this command again on a desktop."
