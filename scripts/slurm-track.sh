#!/usr/bin/env bash
# Tracks a folder of videos on a SLURM cluster, one video per array task.
#
#   sbatch --array=0-$(( $(ls videos/*.avi | wc -l) - 1 )) scripts/slurm-track.sh \
#          videos background.png models/ settings.ini results/
#
# Arguments: video folder, background image, model folder, settings file (from "Save Settings"),
# result folder. Each task tracks the video whose index in the sorted listing is its array index
# and writes results/<video name>/ with the KRD files, the settings and the interaction report.
#SBATCH --job-name=vantrel
#SBATCH --cpus-per-task=1
#SBATCH --mem=2G
#SBATCH --time=12:00:00
set -euo pipefail

videos="$1"; background="$2"; models="$3"; settings="$4"; results="$5"
batch="${VANTREL_BATCH:-vantrel-batch}"

mapfile -t all < <(find "$videos" -maxdepth 1 -type f \
  \( -iname '*.avi' -o -iname '*.mov' -o -iname '*.mpg' -o -iname '*.mpeg' -o -iname '*.mp4' \) | sort)
index="${SLURM_ARRAY_TASK_ID:?run this script through sbatch --array}"
if [ "$index" -ge "${#all[@]}" ]; then
  echo "array index $index is beyond the ${#all[@]} videos in $videos" >&2
  exit 2
fi

mkdir -p "$results"
exec "$batch" --video "${all[$index]}" --background "$background" --models "$models" \
  --settings "$settings" --out "$results" --report --quiet
