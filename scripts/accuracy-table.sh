#!/usr/bin/env bash
# Tracking accuracy on the generated scenes: makes each scene with vantrel-demo --scene, tracks it
# with vantrel-batch, compares the tracks with the scene's truth using vantrel-eval and prints a
# Markdown table. The last three columns are the reference blob tracker's (vantrel-blobref, run
# with the same settings file) when it is built, "n/a" otherwise, and "failed" when its run or its
# evaluation failed (log in DIR/results).
#
#   bash scripts/accuracy-table.sh [--settings FILE.ini] [--suggest] [--scenes "NAME ..."]
#                                  [--work DIR] [--seed N]
#
#   --settings FILE.ini  the parameters every scene is tracked with (default:
#                        scripts/demo-settings.ini)
#   --suggest            let a command write each scene's settings first, from the scene's own
#                        inputs: by default "vantrel-batch --suggest", or the command in
#                        VANTREL_SUGGEST_COMMAND. It is called as
#                          COMMAND OUT.ini --video V --background B --models DIR [--mask M]
#                        and must write OUT.ini.
#   --scenes "A B"       scenes to run (default: all five)
#   --work DIR           where scenes and results go (default: build/accuracy; kept afterwards)
#   --seed N             draw each scene with this seed instead of its own (other routes,
#                        textures and noise), to check that a result is not one video's luck
#
# Every video frame the batch run tracks is evaluated: frames 1 to N - 2 (the first frame goes to
# the readiness check, the last is never read).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANTREL_BUILD_DIR:-$root/build}"
settings="$root/scripts/demo-settings.ini"
scenes="separated8 blackstart kinds3 crossings20 dish60"
work="$build/accuracy"
suggest=0
seed=()

while [ $# -gt 0 ]; do
  case "$1" in
    --settings) settings="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"; shift 2 ;;
    --suggest) suggest=1; shift ;;
    --scenes) scenes="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --seed) seed=(--seed "$2"); shift 2 ;;
    -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
    *) echo "accuracy-table.sh: unknown argument \"$1\"; see --help" >&2; exit 2 ;;
  esac
done

"$root/scripts/build.sh" vantrel-demo vantrel-batch vantrel-eval >/dev/null
demo="$build/tools/vantrel-demo"
batch="$build/tools/vantrel-batch"
evaluator="$build/tools/vantrel-eval"
reference="$build/bench/reference/vantrel-blobref"
[ -x "$reference" ] || reference="$(find "$build" -name vantrel-blobref -type f -perm -u+x -print -quit)"
if [ -n "$reference" ] && ! "$root/scripts/build.sh" vantrel-blobref >/dev/null 2>&1; then
  echo "accuracy-table.sh: vantrel-blobref does not build; its columns say n/a" >&2 && reference=""
fi
suggestCommand="${VANTREL_SUGGEST_COMMAND:-$batch --suggest}"
mkdir -p "$work"

# The number after "key": in a one-line JSON object.
value() { sed -n "s/.*\"$1\": \([-0-9.]*\).*/\1/p" <<<"$2"; }

echo "| video | settings | animals | MOTA | IDF1 | identity switches | tracks per animal | kind accuracy | head/tail flips | reference MOTA | reference IDF1 | reference tracks per animal |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
for scene in $scenes; do
  arena="$work/$scene"
  rm -rf "$arena" "$work/results/$scene" "$work/results/$scene-reference.csv"
  "$demo" --scene "$scene" ${seed[@]+"${seed[@]}"} --out "$arena" >/dev/null
  inputs=(--video "$arena/video.avi" --background "$arena/background.png" --models "$arena/models")
  if [ -f "$arena/mask.png" ]; then inputs+=(--mask "$arena/mask.png"); fi

  used="$settings"
  label="$(basename "$settings")"
  if [ "$suggest" = 1 ]; then
    used="$work/$scene.ini"
    rm -f "$used"
    # Word splitting is wanted: the command may carry its own arguments.
    $suggestCommand "$used" "${inputs[@]}" >/dev/null
    if [ ! -f "$used" ]; then
      echo "accuracy-table.sh: \"$suggestCommand\" wrote no settings file $used" >&2
      exit 1
    fi
    label="suggested"
  fi

  "$batch" "${inputs[@]}" --settings "$used" --out "$work/results" --name "$scene" --quiet \
    >/dev/null
  last="$(tail -n 1 "$arena/truth.csv" | cut -d, -f1)"
  json="$("$evaluator" --krd "$work/results/$scene" --truth "$arena/ground_truth.csv" \
    --models "$arena/models" --frames "1:$((last - 1))" --json)"

  cells=(n/a n/a n/a)
  if [ -n "$reference" ]; then
    tracks="$work/results/$scene-reference.csv" json2=""
    "$reference" "${inputs[@]}" --settings "$used" --out "$tracks" >"$tracks.log" 2>&1 &&
      json2="$("$evaluator" --tracks "$tracks" --truth "$arena/ground_truth.csv" \
        --models "$arena/models" --frames "1:$((last - 1))" --json 2>>"$tracks.log")" || true
    cells=("$(value mota "$json2")" "$(value idf1 "$json2")" "$(value tracks_per_animal "$json2")")
    if [ -z "${cells[0]}" ] || [ -z "${cells[1]}" ] || [ -z "${cells[2]}" ]; then
      echo "accuracy-table.sh: the reference failed on $scene; see $tracks.log" >&2
      cells=(failed failed failed)
    fi
  fi
  printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$scene" "$label" \
    "$(value truth_animals "$json")" "$(value mota "$json")" "$(value idf1 "$json")" \
    "$(value id_switches "$json")" "$(value tracks_per_animal "$json")" \
    "$(value kind_accuracy "$json")" "$(value head_tail_flips "$json")" "${cells[@]}"
done
