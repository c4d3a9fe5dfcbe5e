#!/usr/bin/env bash
# The background made from the video against the true one, and tracking with each: makes each
# generated scene with vantrel-demo --scene, tracks it with vantrel-batch once with the scene's
# true background.png and once with --background auto, prints the 99th percentile of the absolute
# grey difference between the made and the true background (whole frame) and both runs' scores
# as a Markdown table, with the median of each column at the end.
#
#   bash scripts/auto-background.sh [--scenes "NAME ..."] [--seed N] [--work DIR]
#                                   [--settings FILE.ini]
#
#   --scenes "A B"       scenes to run (default: all five of the accuracy table)
#   --seed N             draw each scene with this seed instead of its own
#   --work DIR           where scenes and results go (default: build/auto-background)
#   --settings FILE.ini  what both runs track with (default: scripts/demo-settings.ini)
#
# The generated videos carry camera noise, flicker and JPEG artefacts, and some scenes have ants
# that stand (meeting, feeding): the "resting spots" column counts the spots the run reported.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANTREL_BUILD_DIR:-$root/build}"
settings="$root/scripts/demo-settings.ini"
scenes="separated8 blackstart kinds3 crossings20 dish60"
work="$build/auto-background"
seed=()

while [ $# -gt 0 ]; do
  case "$1" in
    --scenes) scenes="$2"; shift 2 ;;
    --seed) seed=(--seed "$2"); shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --settings) settings="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"; shift 2 ;;
    -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
    *) echo "auto-background.sh: unknown argument \"$1\"; see --help" >&2; exit 2 ;;
  esac
done

"$root/scripts/build.sh" -j2 vantrel-demo vantrel-batch vantrel-eval vantrel-bgerror >/dev/null
demo="$build/tools/vantrel-demo" batch="$build/tools/vantrel-batch"
evaluator="$build/tools/vantrel-eval" bgerror="$build/tools/vantrel-bgerror"
mkdir -p "$work/results"

value() { sed -n "s/.*\"$1\": \([-0-9.]*\).*/\1/p" <<<"$2"; }
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "| scene | frames sampled | resting spots | p99 grey difference | MOTA true | MOTA made | IDF1 true | IDF1 made |"
echo "|---|---|---|---|---|---|---|---|"
: >"$work/columns.tsv"
for scene in $scenes; do
  arena="$work/$scene"
  rm -rf "$arena" "$work/results/$scene-true" "$work/results/$scene-made"
  "$demo" --scene "$scene" ${seed[@]+"${seed[@]}"} --out "$arena" >/dev/null
  mask=()
  if [ -f "$arena/mask.png" ]; then mask=(--mask "$arena/mask.png"); fi
  last="$(tail -n 1 "$arena/truth.csv" | cut -d, -f1)"
  score=(--truth "$arena/ground_truth.csv" --models "$arena/models" --frames "1:$((last - 1))" --json)
  declare -A mota=() idf1=()
  for background in true made; do
    given="$arena/background.png"
    [ "$background" = made ] && given=auto
    "$batch" --video "$arena/video.avi" --background "$given" --models "$arena/models" \
      ${mask[@]+"${mask[@]}"} --settings "$settings" --out "$work/results" \
      --name "$scene-$background" --quiet >"$work/results/$scene-$background.log" 2>&1
    json="$("$evaluator" --krd "$work/results/$scene-$background" "${score[@]}")"
    mota[$background]="$(value mota "$json")" idf1[$background]="$(value idf1 "$json")"
  done
  log="$work/results/$scene-made.log"
  sampled="$(sed -n 's/^made the background from \([0-9]*\) frames.*/\1/p' "$log")"
  spots="$(sed -n "s/^made the background .*; \([0-9]*\) spots where.*/\1/p" "$log")"
  p99="$("$bgerror" "$work/results/$scene-made/background.png" "$arena/background.png" |
    sed -n 's/.* p99 \([0-9]*\) .*/\1/p')"
  printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "$scene" "$sampled" "$spots" "$p99" \
    "${mota[true]}" "${mota[made]}" "${idf1[true]}" "${idf1[made]}"
  printf '%s\t%s\t%s\t%s\t%s\n' "$p99" "${mota[true]}" "${mota[made]}" "${idf1[true]}" \
    "${idf1[made]}" >>"$work/columns.tsv"
done
cells=()
for column in 1 2 3 4 5; do cells+=("$(cut -f"$column" "$work/columns.tsv" | median)"); done
printf '| median | | | %s | %s | %s | %s | %s |\n' "${cells[@]}"
