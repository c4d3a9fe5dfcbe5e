#!/usr/bin/env bash
# Tracking throughput against the decode limit of this machine: generated arenas of three sizes,
# each tracked at analysis resolutions 8, 4 and 2 by vantrel-batch --measure-decode, with peak
# memory from /usr/bin/time -v. Prints a Markdown table.
#   bash scripts/measure-throughput.sh [FRAMES]      (default 100 frames per video)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANTREL_BUILD_DIR:-$root/build}"
frames="${1:-100}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$root/scripts/build.sh" vantrel-batch vantrel-demo >/dev/null

echo "| video | ants | resolution | tracking fps | decode fps | ratio | peak memory (MB) | tracks written |"
echo "|---|---|---|---|---|---|---|---|"
for case in "640x480 20" "1280x720 50" "1920x1080 150"; do
  set -- $case
  size="$1"; ants="$2"
  arena="$work/$size"
  "$build/tools/vantrel-demo" --out "$arena" --size "$size" --ants "$ants" --frames "$frames" >/dev/null
  for resolution in 8 4 2; do
    settings="$work/settings-$resolution.ini"
    sed "s/^resolutionAnal=.*/resolutionAnal=$resolution/" "$root/scripts/demo-settings.ini" > "$settings"
    summary=$(/usr/bin/time -v -o "$work/time.txt" "$build/tools/vantrel-batch" --quiet \
      --measure-decode --video "$arena/video.avi" --background "$arena/background.png" \
      --models "$arena/models" --mask "$arena/mask.png" --settings "$settings" \
      --out "$work/out" --name "r$resolution")
    fps=$(sed -E 's/.*\(([0-9.]+) fps\).*/\1/' <<<"$summary")
    decode=$(sed -E 's/.*decode only ([0-9.]+) fps.*/\1/' <<<"$summary")
    written=$(sed -E 's/.*tracks written ([0-9]+).*/\1/' <<<"$summary")
    memory=$(awk '/Maximum resident set size/ {printf "%.0f", $6 / 1024}' "$work/time.txt")
    ratio=$(awk -v a="$fps" -v b="$decode" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')
    echo "| $size | $ants | 1/$resolution | $fps | $decode | $ratio | $memory | $written |"
  done
done
