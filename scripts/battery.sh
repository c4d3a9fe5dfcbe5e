#!/usr/bin/env bash
# Tracking accuracy on random scenes no setting was tuned on: draws each with vantrel-demo
# (random kinds - told apart by size, colour, brightness or paint marks, pale ones on a dark
# floor, or fish-like bodies that bend -, body length 12 to 60 px, 2 to 150 animals in a video
# sized for them, speed 0.5 to 5 px per frame with or without stops and sprints, noise, JPEG
# quality, contrast down to 25 grey levels, lighting drift, blank frames, codec MJPEG, FFV1 or
# H.264, dish), tracks it with
# vantrel-batch and, when built, the reference blob tracker vantrel-blobref, scores each run with
# vantrel-eval and prints a Markdown table with the median and 10th percentile of every tracker.
#
#   bash scripts/battery.sh [--count N] [--seed S] [--frames F] [--work DIR]
#                           [--settings FILE.ini] [--suggest] [--variant NAME=FILE.ini ...]
#                           [--keys NAME="K=V ..." ...] [--oracle]
#
#   --count N                scenes to draw (default: 16)
#   --seed S                 draws the battery (default: 2026); scene i of a seed is always the same
#   --frames F               frames per video (default: 150)
#   --work DIR               where scenes and results go (default: build/battery; kept afterwards)
#   --settings FILE.ini      what Vantrel and the reference track with (scripts/demo-settings.ini)
#   --suggest                track each scene with what "vantrel-batch --suggest" writes for it
#   --variant NAME=FILE.ini  one more Vantrel column, tracked with FILE.ini (repeatable): a change
#                            judged before and after in one table
#   --keys NAME="K=V ..."    one more Vantrel column, tracked with each scene's own settings (the
#                            suggested ones with --suggest) with these keys set (repeatable);
#                            @ants in a value stands for the scene's number of animals
#                            (animals=@ants: the number known, as a user would give it)
#   --oracle                 one more column: the best MOTA a small search finds around each
#                            scene's own settings (threshold, resolution, search distance, claim
#                            radius, lost-track life, each tried at a few values in turn, the
#                            others at their best so far), and a last row with the shortfall of
#                            Vantrel's own settings from it; 15 more runs a scene
#
# MOTA, IDF1, tracks per animal and kind accuracy over frames 1 to N - 2, as in
# accuracy-table.sh. "n/a": the reference is not built; "failed": a run or its evaluation failed
# (log in DIR/results). Each scene is in one or more classes: apart or contact (two animals'
# centres closer than the longest body length in some frame of the truth), dense (the animals'
# squared lengths cover a quarter of the arena or more), kinds-colour, kinds-size,
# kinds-brightness, kinds-marks, pale-on-dark, bending, low-contrast (the faintest kind drawn 25
# to 60 grey levels from the floor), pauses, drift, blank, h264. Summary rows, for all scenes and
# per class, leave failed runs out; the 10th percentile interpolates between the sorted scenes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANTREL_BUILD_DIR:-$root/build}"
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
fail() { echo "battery.sh: $1" >&2; exit "${2:-2}"; }
count=16 seed=2026 frames=150 work="$build/battery" suggest=0
settings="$root/scripts/demo-settings.ini"
variants=() keyed=() oracle=0

while [ $# -gt 0 ]; do
  case "$1" in
    --count|--seed|--frames)
      [[ "${2:-}" =~ ^[1-9][0-9]{0,5}$ ]] || fail "$1 needs a positive whole number"
      printf -v "${1#--}" '%s' "$2"; shift 2 ;;
    --work) [ -n "${2:-}" ] || fail "--work needs a folder"; work="$2"; shift 2 ;;
    --settings) [ -f "${2:-}" ] || fail "--settings needs a settings file"
      settings="$(absolute "$2")"; shift 2 ;;
    --suggest) suggest=1; shift ;;
    --oracle) oracle=1; shift ;;
    --variant)
      [[ "${2:-}" =~ ^[A-Za-z0-9_.-]+=. ]] || fail "--variant needs NAME=FILE.ini"
      [[ " vantrel reference ${variants[*]+${variants[*]%%=*}} " != *" ${2%%=*} "* ]] ||
        fail "--variant: there is a column ${2%%=*} already"
      [ -f "${2#*=}" ] || fail "--variant ${2%%=*}: no settings file ${2#*=}"
      variants+=("${2%%=*}=$(absolute "${2#*=}")"); shift 2 ;;
    --keys)
      [[ "${2:-}" =~ ^[A-Za-z0-9_.-]+=[A-Za-z0-9_]+=. ]] || fail "--keys needs NAME=\"KEY=VALUE ...\""
      [[ " vantrel reference ${variants[*]+${variants[*]%%=*}} " != *" ${2%%=*} "* ]] ||
        fail "--keys: there is a column ${2%%=*} already"
      variants+=("${2%%=*}=") keyed+=("$2"); shift 2 ;;
    -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
    *) fail "unknown argument \"$1\"; see --help" ;;
  esac
done
[ "$frames" -ge 4 ] || fail "--frames needs at least 4 frames to evaluate any"

"$root/scripts/build.sh" vantrel-demo vantrel-batch vantrel-eval >/dev/null
demo="$build/tools/vantrel-demo" batch="$build/tools/vantrel-batch" evaluator="$build/tools/vantrel-eval"
reference="$build/bench/reference/vantrel-blobref"
[ -x "$reference" ] || reference="$(find "$build" -name vantrel-blobref -type f -perm -u+x -print -quit)"
if [ -n "$reference" ] && ! "$root/scripts/build.sh" vantrel-blobref >/dev/null 2>&1; then
  echo "battery.sh: vantrel-blobref does not build; its columns say n/a" >&2 && reference=""
fi
mkdir -p "$work/results" && scores="$work/scores.tsv" && : >"$scores" && : >"$work/shortfall.tsv"

# The number after "key": in a one-line JSON object.
value() { sed -n "s/.*\"$1\": \([-0-9.]*\).*/\1/p" <<<"$2"; }

# The battery's own random numbers, the same on every machine: mix N sets x to a 32-bit integer
# hash of N; draw LO HI sets r to a whole number from LO to HI, hashed from the scene's base and
# a counter.
mix() {
  x=$1; for _ in 1 2; do x=$((((x >> 16 ^ x) * 0x45d9f3b) & 0xFFFFFFFF)); done; x=$((x >> 16 ^ x))
}
draw() { mix $(((base + (k += 1)) & 0xFFFFFFFF)); r=$(($1 + x % ($2 - $1 + 1))); }

# Runs tracker $1 (vantrel or reference) with settings $2 as column $3, scores it and adds its
# cells to the row and to the scores file.
score() {
  local out="$work/results/$name-$3" json="" mota idf1 tracks kind
  rm -rf "$out" "$out.csv"
  if [ "$1" = reference ] && [ -z "$reference" ]; then row+=" n/a | n/a | n/a | n/a |"; return; fi
  if [ "$1" = vantrel ]; then
    "$batch" "${inputs[@]}" --settings "$2" --out "$work/results" --name "$name-$3" --quiet \
      >"$out.log" 2>&1 && json="$("$evaluator" --krd "$out" "${truth[@]}" 2>>"$out.log")" || true
  else
    "$reference" "${inputs[@]}" --settings "$2" --out "$out.csv" >"$out.log" 2>&1 &&
      json="$("$evaluator" --tracks "$out.csv" "${truth[@]}" 2>>"$out.log")" || true
  fi
  mota="$(value mota "$json")" idf1="$(value idf1 "$json")" tracks="$(value tracks_per_animal "$json")"
  kind="$(value kind_accuracy "$json")"
  if [ -z "$mota" ] || [ -z "$idf1" ] || [ -z "$tracks" ] || [ -z "$kind" ]; then
    echo "battery.sh: $3 failed on $name; see $out.log" >&2
    mota=failed idf1=failed tracks=failed kind=failed
  fi
  row+=" $mota | $idf1 | $tracks | $kind |"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$classes" "$3" "$mota" "$idf1" "$tracks" "$kind" \
    >>"$scores"
}

header="| scene | classes | arena | Vantrel ($([ "$suggest" = 1 ] && echo suggested || basename "$settings"))"
header+=" MOTA | IDF1 | tracks per animal | kind accuracy |" rule="|---|---|---|---|---|---|---|"
columns=(${variants[@]+"${variants[@]%%=*}"})
[ "$oracle" = 0 ] || columns+=(oracle)
for column in ${columns[@]+"${columns[@]}"} reference; do
  header+=" $column MOTA | IDF1 | tracks per animal | kind accuracy |" rule+="---|---|---|---|"
done
printf '%s\n%s\n' "$header" "$rule"

# A copy of settings file $1 with the keys "K=V ..." of $2 set in its [General] section.
withKeys() {
  local keys=" $2 " line
  while IFS= read -r line; do
    [[ "$line" =~ ^([A-Za-z0-9_]+)= && "$keys" == *" ${BASH_REMATCH[1]}="* ]] || echo "$line"
    [ "$line" = "[General]" ] && tr ' ' '\n' <<<"$2" | grep .
  done <"$1"
  grep -qx '\[General\]' "$1" || { echo "[General]"; tr ' ' '\n' <<<"$2" | grep .; }
}

# The MOTA of one run with settings $1 (-1 when the run or its scoring fails).
motaOf() {
  local out="$work/results/$name-trial" json=""
  rm -rf "$out"
  "$batch" "${inputs[@]}" --settings "$1" --out "$work/results" --name "$name-trial" --quiet \
    >/dev/null 2>&1 && json="$("$evaluator" --krd "$out" "${truth[@]}" 2>/dev/null)" || true
  local mota
  mota="$(value mota "$json")"
  echo "${mota:--1}"
}

# The values a search tries for key $1 around its value $2: whole numbers, at least 1.
trials() {
  local v="$2" list
  case "$1" in
    bgsubthresh) list="$((v * 6 / 10)) $((v * 8 / 10)) $((v * 5 / 4)) $((v * 3 / 2))" ;;
    resolutionAnal) list="$((v - 1)) $((v + 1))" ;;
    trackdist) list="$((v / 2)) $((v * 3 / 2)) $((v * 2))" ;;
    separation) list="$((v - 1)) $((v + 1)) $((v + 2))" ;;
    trackdeath) list="$((v / 2)) $((v * 2))" ;;
  esac
  for t in $list; do [ "$t" -ge 1 ] && [ "$t" != "$v" ] && echo "$t"; done | sort -un
}

# The oracle column: one pass over the main settings from settings $1, keeping each value that
# raises MOTA; the best settings found are scored as the column "oracle".
searchBest() {
  local best="$work/$name-oracle.ini" trial="$work/$name-trial.ini" top key now t m
  cp "$1" "$best"
  top="$(motaOf "$best")"
  for key in bgsubthresh resolutionAnal trackdist separation trackdeath; do
    now="$(sed -n "s/^$key=//p" "$best" | head -n 1)"
    [[ "$now" =~ ^[0-9]+$ ]] || continue
    for t in $(trials "$key" "$now"); do
      withKeys "$best" "$key=$t" >"$trial"
      m="$(motaOf "$trial")"
      if awk -v m="$m" -v top="$top" 'BEGIN { exit !(m > top) }'; then
        cp "$trial" "$best" && top="$m"
      fi
    done
  done
  score vantrel "$best" oracle
  printf '%s\t%s\n' "$name" "$(awk -v o="$top" -v v="$ownMota" 'BEGIN { printf "%.4f", o - v }')" \
    >>"$work/shortfall.tsv"
}

# H.264 goes into the draw only where this machine's video library can write it.
codecs=(mjpg ffv1 h264)
if ! "$demo" --codec h264 --ants 2 --frames 2 --size 64x48 --no-dish --out "$work/h264-probe" \
  >/dev/null 2>&1; then
  echo "battery.sh: this machine cannot write H.264 video; scenes use MJPEG or FFV1" >&2
  codecs=(mjpg ffv1 mjpg)
fi
rm -rf "$work/h264-probe"

# Whether two animals' centres come closer than $2 pixels in some frame of ground truth $1.
inContact() {
  awk -F, -v limit="$2" 'NR > 1 {
      if ($1 != frame) { n = 0; frame = $1 }
      for (j = 1; j <= n; j++)
        if ((x[j] - $4) ^ 2 + (y[j] - $5) ^ 2 < limit ^ 2) { found = 1; exit }
      x[++n] = $4; y[n] = $5
    }
    END { exit !found }' "$1"
}

# The smallest frame of $sizes whose area holds $1 square pixels (the largest when none does).
sizes=(640x480 800x600 1280x720 1920x1080)
sizeFor() {
  local s
  for s in "${sizes[@]}"; do
    [ $((${s%x*} * ${s#*x})) -ge "$1" ] && { echo "$s"; return; }
  done
  echo "${sizes[-1]}"
}

kindSets=(default dark colour size brightness marks pale fish)
for ((i = 1; i <= count; i++)); do
  mix "$seed" && mix $(((x + i) & 0xFFFFFFFF)) && base="$x" k=0
  draw 0 7; kind="${kindSets[r]}"; draw 2 3; kindCount="$r"; draw 15 40; step="0.$r"
  [ "$kind" = marks ] && draw 2 4 && kindCount="$r"
  [ "$kind" = fish ] && draw 1 2 && kindCount="$r"
  draw 12 60; length="$r"
  # Mostly small groups, sometimes a crowd; the video grows with the room the animals need.
  draw 0 3; crowd="$r"; draw 2 40; ants="$r"; [ "$crowd" = 0 ] && draw 41 150 && ants="$r"
  draw 15 40; spacing="$r"; size="$(sizeFor $((ants * (spacing * length / 10) ** 2)))"
  draw 5 50; speed="$((r / 10)).$((r % 10))"; draw 0 1; pauses="$r"
  draw 0 50; noise="$((r / 10)).$((r % 10))"
  draw 0 3; compressed="$r"; draw 40 95; jpeg="$((compressed == 0 ? 0 : r))"  # 0: no JPEG
  draw 0 2; faint="$r"; draw 25 60; faintest="$r"
  draw 50 100; contrast="$((r / 100)).$(printf %02d $((r % 100)))"
  draw 0 1; dish="$r"; draw 0 2; drifts="$r"; draw 5 20; drift="0.$(printf %02d "$r")"
  draw 0 3; glitch="$r"; draw 1 3; blank="$r"
  draw 0 2; codec="${codecs[r]}"
  draw 1 99999; sceneSeed="$r"
  # One scene in four (not a crowd, no stops) keeps its animals on lanes that never meet.
  draw 0 3; apart=$((r == 0 && crowd != 0 && pauses == 0))

  name="$(printf 'scene%02d' "$i")" && arena="$work/$name" && rm -rf "$arena"
  options=(--size "$size" --ants "$ants" --kinds "$kind" --length "$length" --speed "$speed"
           --noise "$noise" --frames "$frames" --seed "$sceneSeed" --codec "$codec")
  arenaText="$size, $ants ants, $kind"
  case "$kind" in
    default | colour) ;;
    size) options+=(--kind-count "$kindCount" --size-step "$step")
      arenaText+=" $kindCount (step $step)" ;;
    *) options+=(--kind-count "$kindCount") arenaText+=" $kindCount" ;;
  esac
  arenaText+=", $length px, $speed px/frame"
  if [ "$pauses" = 1 ]; then options+=(--pauses) arenaText+=" with stops and sprints"; fi
  arenaText+=", noise $noise, $([ "$jpeg" = 0 ] && echo "no jpeg" || echo "jpeg $jpeg")"
  [ "$jpeg" = 0 ] || options+=(--jpeg "$jpeg")
  if [ "$faint" = 0 ]; then
    options+=(--faintest "$faintest") arenaText+=", faintest $faintest levels"
  else
    options+=(--contrast "$contrast") arenaText+=", contrast $contrast"
  fi
  if [ "$kind" = pale ]; then options+=(--floor dark) arenaText+=", dark floor"; fi
  if [ "$drifts" = 0 ]; then options+=(--drift "$drift") arenaText+=", drift $drift"; fi
  if [ "$glitch" = 0 ]; then options+=(--blank "$blank") arenaText+=", $blank blank"; fi
  arenaText+=", $codec"
  if [ "$dish" = 1 ]; then options+=(--dish) arenaText+=", dish"; else options+=(--no-dish); fi
  if [ "$apart" = 1 ]; then
    # Fewer animals until their lanes fit the view (the last --ants given counts).
    drawn="$ants"
    while ! "$demo" "${options[@]}" --ants "$ants" --apart --out "$arena" >/dev/null 2>&1 &&
      [ "$ants" -gt 2 ]; do ants=$((ants / 2 > 2 ? ants / 2 : 2)); done
    options+=(--ants "$ants" --apart)
    arenaText="${arenaText/#"$size, $drawn ants"/"$size, $ants ants on lanes apart"}"
  fi
  "$demo" "${options[@]}" --out "$arena" >/dev/null
  echo "vantrel-demo ${options[*]}" >"$arena/command.txt"
  inputs=(--video "$arena/video.avi" --background "$arena/background.png" --models "$arena/models")
  if [ -f "$arena/mask.png" ]; then inputs+=(--mask "$arena/mask.png"); fi
  last="$(tail -n 1 "$arena/truth.csv" | cut -d, -f1)"
  truth=(--truth "$arena/ground_truth.csv" --models "$arena/models" --frames "1:$((last - 1))"
         --json)

  classes="$(inContact "$arena/ground_truth.csv" "$length" && echo contact || echo apart)"
  width="${size%x*}" height="${size#*x}" room=$((width * height))
  [ "$dish" = 0 ] || room=$(((width < height ? width : height) ** 2 * 785 / 1000))
  [ $((4 * ants * length * length)) -lt "$room" ] || classes+=",dense"
  case "$kind" in
    default | colour) classes+=",kinds-colour" ;;
    dark | size) classes+=",kinds-size" ;;
    brightness) classes+=",kinds-brightness" ;;
    marks) classes+=",kinds-marks" ;;
    pale) classes+=",pale-on-dark" ;;
    fish) classes+=",bending" ;;
  esac
  [ "$faint" != 0 ] || classes+=",low-contrast"
  [ "$pauses" = 0 ] || classes+=",pauses"
  [ "$drifts" != 0 ] || classes+=",drift"
  [ "$glitch" != 0 ] || classes+=",blank"
  [ "$codec" != h264 ] || classes+=",h264"

  used="$settings"
  if [ "$suggest" = 1 ]; then
    used="$work/$name.ini" && rm -f "$used"
    "$batch" --suggest "$used" "${inputs[@]}" >/dev/null ||
      fail "vantrel-batch --suggest failed on $name" 1
  fi

  row="| $name | ${classes//,/, } | $arenaText |"
  score vantrel "$used" vantrel
  ownMota="$(tail -n 1 "$scores" | cut -f4)"
  for v in ${variants[@]+"${variants[@]}"}; do
    [ -n "${v#*=}" ] && score vantrel "${v#*=}" "${v%%=*}"
    for k in ${keyed[@]+"${keyed[@]}"}; do
      [ "${k%%=*}" = "${v%%=*}" ] || continue
      withKeys "$used" "${k#*=}" | sed "s/@ants/$ants/g" >"$work/$name-${k%%=*}.ini"
      score vantrel "$work/$name-${k%%=*}.ini" "${k%%=*}"
    done
  done
  [ "$oracle" = 0 ] || searchBest "$used"
  score reference "$used" reference
  echo "$row"
done

# Summary rows: per column, in the order of the header, the median and 10th percentile of MOTA,
# IDF1, tracks per animal and kind accuracy of the runs that gave numbers; first over all scenes,
# then per class (in the order classes first appear), with the number of scenes in it.
awk -F '\t' -v columns="vantrel ${columns[*]+${columns[*]}} reference" '
  function quantile(list, p,    v, n, i, j, t, at) {
    if ((n = split(list, v, " ")) == 0) return "n/a"
    for (i = 2; i <= n; i++)
      for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    at = 1 + p * (n - 1); i = int(at)
    return sprintf("%.3f", i < n ? v[i] + (at - i) * (v[i + 1] - v[i]) : v[n])
  }
  function add(group, k) { runs[group, $3, k] = runs[group, $3, k] " " $k }
  function rows(group, title,    c, k, median, low) {
    median = "| " title " median | | |"; low = "| " title " 10th percentile | | |"
    for (c = 1; c <= n; c++)
      for (k = 4; k <= 7; k++) {
        median = median " " quantile(runs[group, name[c], k], 0.5) " |"
        low = low " " quantile(runs[group, name[c], k], 0.1) " |"
      }
    print median; print low
  }
  {
    if (!($1 in seen)) {
      seen[$1] = 1
      m = split($2, in_, ",")
      for (j = 1; j <= m; j++) {
        if (!(in_[j] in size)) order[++classes] = in_[j]
        size[in_[j]]++
      }
    }
    if ($4 == "failed") next
    for (k = 4; k <= 7; k++) {
      add("", k)
      m = split($2, in_, ",")
      for (j = 1; j <= m; j++) add(in_[j], k)
    }
  }
  END {
    n = split(columns, name, " ")
    rows("", "all:")
    for (c = 1; c <= classes; c++) rows(order[c], order[c] " (" size[order[c]] "):")
  }' "$scores"

# The suggestion's shortfall from the search's best MOTA: median and the 90th percentile (the
# worst tenth of scenes), over scenes where both ran.
if [ "$oracle" = 1 ]; then
  sort -t $'\t' -k2,2g "$work/shortfall.tsv" | awk -F '\t' '$2 >= 0 { v[++n] = $2 }
    function q(p,    at, i) { at = 1 + p * (n - 1); i = int(at)
      return i < n ? v[i] + (at - i) * (v[i + 1] - v[i]) : v[n] }
    END { if (n) printf "| shortfall of its own settings from the best MOTA found (median, 90th percentile) | | %.3f | %.3f |\n", q(0.5), q(0.9) }'
fi
