#!/usr/bin/env bash
# Models made from the video against the true ones: makes each generated scene with vantrel-demo
# --scene, tracks it twice with vantrel-batch, each time with settings suggested for the models
# used (--suggest), once with the scene's true model images and once with models made from the
# video (--models auto), scores both with vantrel-eval and prints a Markdown table side by side,
# with the kinds found against the true kinds.
#
#   bash scripts/auto-models.sh [--scenes "NAME ..."] [--arenas "DIR ..."] [--work DIR] [--seed N]
#
#   --scenes "A B"  scenes to run (default: all five)
#   --arenas "D E"  arenas made before (vantrel-demo --out D, e.g. by battery.sh), run after the
#                   scenes; give --scenes "" to run only these
#   --work DIR      where scenes and results go (default: build/auto-models; kept afterwards)
#   --seed N        draw each scene with this seed instead of its own
#
# Kind accuracy of the made models: made kinds are numbered longest first (kind_1.png is the
# longest), and the generator's kinds sorted by file name are longest first too, so the truth's
# kind index k is compared with kind_(k+1).png. The column is only meaningful when the number of
# kinds found equals the true number; otherwise it says "-".
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANTREL_BUILD_DIR:-$root/build}"
scenes="separated8 blackstart kinds3 crossings20 dish60"
work="$build/auto-models"
seed=()
arenas=""

while [ $# -gt 0 ]; do
  case "$1" in
    --scenes) scenes="$2"; shift 2 ;;
    --arenas) arenas="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --seed) seed=(--seed "$2"); shift 2 ;;
    -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
    *) echo "auto-models.sh: unknown argument \"$1\"; see --help" >&2; exit 2 ;;
  esac
done

"$root/scripts/build.sh" vantrel-demo vantrel-batch vantrel-eval >/dev/null
demo="$build/tools/vantrel-demo"
batch="$build/tools/vantrel-batch"
evaluator="$build/tools/vantrel-eval"
mkdir -p "$work"

# The number after "key": in a one-line JSON object.
value() { sed -n "s/.*\"$1\": \([-0-9.]*\).*/\1/p" <<<"$2"; }
count() { find "$1" -maxdepth 1 -iname '*.png' | wc -l; }

echo "| video | true kinds | kinds found (length px, animals) | isolated animals used | MOTA true / made | IDF1 true / made | kind accuracy true / made | head/tail flips true / made |"
echo "|---|---|---|---|---|---|---|---|"
for scene in $scenes $arenas; do
  if [ -d "$scene" ]; then
    arena="$(cd "$scene" && pwd)" scene="$(basename "$scene")"
    rm -rf "$work/results-$scene" "$work/$scene".*
  else
    arena="$work/$scene"
    rm -rf "$arena" "$work/results-$scene" "$work/$scene".*
    "$demo" --scene "$scene" ${seed[@]+"${seed[@]}"} --out "$arena" >/dev/null
  fi
  common=(--video "$arena/video.avi" --background "$arena/background.png")
  if [ -f "$arena/mask.png" ]; then common+=(--mask "$arena/mask.png"); fi
  last="$(tail -n 1 "$arena/truth.csv" | cut -d, -f1)"

  # True models.
  "$batch" --suggest "$work/$scene.true.ini" "${common[@]}" --models "$arena/models" >/dev/null
  "$batch" "${common[@]}" --models "$arena/models" --settings "$work/$scene.true.ini" \
    --out "$work/results-$scene" --name true --quiet >/dev/null
  truth="$("$evaluator" --krd "$work/results-$scene/true" --truth "$arena/ground_truth.csv" \
    --models "$arena/models" --frames "1:$((last - 1))" --json)"

  # Made models: the suggestion makes them into $scene.made.models and names them.
  made_dir="$work/$scene.made.models"
  if ! made_log="$("$batch" --suggest "$work/$scene.made.ini" "${common[@]}" --models auto 2>&1)"; then
    echo "auto-models.sh: no models were made for $scene:" >&2 && echo "$made_log" >&2
    printf '| %s | %s | none | - | %s / - | %s / - | %s / - | %s / - |\n' "$scene" \
      "$(count "$arena/models")" "$(value mota "$truth")" "$(value idf1 "$truth")" \
      "$(value kind_accuracy "$truth")" "$(value head_tail_flips "$truth")"
    continue
  fi
  "$batch" "${common[@]}" --settings "$work/$scene.made.ini" \
    --out "$work/results-$scene" --name made --quiet >/dev/null
  true_kinds="$(count "$arena/models")"
  found="$(count "$made_dir")"
  # With as many kinds as the truth, its kind indices name the made models; otherwise the made
  # kinds cannot be matched to the true ones and only the kind-free scores count.
  if [ "$found" = "$true_kinds" ]; then
    made_truth=(--truth "$arena/truth.csv" --models "$made_dir")
  else
    made_truth=(--truth "$arena/ground_truth.csv" --models "$arena/models")
  fi
  made="$("$evaluator" --krd "$work/results-$scene/made" "${made_truth[@]}" \
    --frames "1:$((last - 1))" --json)"
  kinds="$(sed -n 's/^  kind_[0-9]*\.png: \([0-9]*\) animals, \([0-9]*\) px long$/\2 (\1)/p' \
    <<<"$made_log" | paste -sd, - | sed 's/,/, /g')"
  used="$(sed -n 's/^models made from the video: \([0-9]*\) isolated.*/\1/p' <<<"$made_log")"
  made_kind="-"
  if [ "$found" = "$true_kinds" ]; then made_kind="$(value kind_accuracy "$made")"; fi
  printf '| %s | %s | %s: %s | %s | %s / %s | %s / %s | %s / %s | %s / %s |\n' "$scene" \
    "$true_kinds" "$found" "$kinds" "$used" \
    "$(value mota "$truth")" "$(value mota "$made")" "$(value idf1 "$truth")" "$(value idf1 "$made")" \
    "$(value kind_accuracy "$truth")" "$made_kind" \
    "$(value head_tail_flips "$truth")" "$(value head_tail_flips "$made")"
done
