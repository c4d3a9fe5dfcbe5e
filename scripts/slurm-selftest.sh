#!/usr/bin/env bash
# The cluster recipe on a real SLURM: a one-node cluster on this machine (Debian's slurmctld,
# slurmd and munge, configured in a temporary folder, daemons under their own pid files),
# generated videos (two good ones, a text file named .avi, a video cut off half-way), a job list,
# scripts/slurm-track.sh submitted with sbatch --array; then each task's state and exit code,
# every result set, a re-submission that skips the finished rows, and the summary; then a task
# stopped by its time limit after checkpoints, re-submitted with --resume, whose set must be the
# one an uninterrupted run writes, byte for byte.
#
#   bash scripts/slurm-selftest.sh        (as root; installs the Debian packages when missing)
#
# Needs a built tree (VANTREL_BUILD_DIR, default build/); installs it into the temporary folder
# with cmake --install, as a user would. Exits 0 when every check passed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANTREL_BUILD_DIR:-$root/build}"
started=$(date +%s)

say() { echo "slurm-selftest: $*"; }
failures=0
check() {  # check DESCRIPTION COMMAND...
  local what="$1"; shift
  if "$@"; then say "ok: $what"; else say "FAILED: $what"; failures=$((failures + 1)); fi
}

if [ "$(id -u)" -ne 0 ]; then
  say "run me as root: the daemons and the packages need it"
  exit 2
fi
packages=(slurmctld slurmd slurm-client munge)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  say "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# The packages start their own daemons on some systems; this test runs its own, on other ports.

work="$(mktemp -d /tmp/vantrel-slurm.XXXXXX)"
chmod 755 "$work"
pids=()
stop_daemons() {
  for pidfile in "$work/slurmd.pid" "$work/slurmctld.pid" "$work/munge/munged.pid"; do
    if [ -s "$pidfile" ]; then
      pid=$(cat "$pidfile")
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    fi
  done
  if [ "${KEEP_SLURM_SELFTEST:-0}" = 1 ]; then say "kept $work"; else rm -rf "$work"; fi
}
trap stop_daemons EXIT

# --- the program, installed as the README says -------------------------------------------------
"$root/scripts/build.sh" vantrel-batch vantrel-demo vantrel-eval vantrel >/dev/null
cmake --install "$build" --prefix "$work/prefix" >/dev/null
export VANTREL_PREFIX="$work/prefix"
check "cmake --install puts vantrel-batch and the window into PREFIX/bin" \
  test -x "$work/prefix/bin/vantrel-batch" -a -x "$work/prefix/bin/vantrel"

# --- munge and SLURM ---------------------------------------------------------------------------
host="$(hostname -s)"
mkdir -p "$work/munge" "$work/state" "$work/spool"
chmod 700 "$work/munge"
mungekey --create --keyfile="$work/munge/munge.key" 2>/dev/null ||
  dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$work/munge/munge.key"
munged --force --key-file="$work/munge/munge.key" --socket="$work/munge/munge.socket" \
  --pid-file="$work/munge/munged.pid" --log-file="$work/munge/munged.log" \
  --seed-file="$work/munge/munged.seed"

free_port() {
  local port
  for port in $(seq "$1" $(($1 + 200))); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return; fi
  done
}
ctld_port=$(free_port 17817)
slurmd_port=$(free_port $((ctld_port + 1)))
memory=$(awk '/MemTotal/ {printf "%d", $2 / 1024 * 0.8}' /proc/meminfo)
export SLURM_CONF="$work/slurm.conf"
cat > "$SLURM_CONF" <<EOF
ClusterName=vantreltest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge/munge.socket
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/affinity
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU_Memory
SchedulerType=sched/backfill
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$work/jobcomp.txt
MpiDefault=none
ReturnToService=2
MinJobAge=3600
NodeName=$host NodeAddr=127.0.0.1 CPUs=2 RealMemory=$memory State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
slurmctld -c -f "$SLURM_CONF"
slurmd -f "$SLURM_CONF" -N "$host"
for _ in $(seq 100); do
  sinfo -h -o %T 2>/dev/null | grep -qE '^(idle|mixed)' && break
  sleep 0.2
done
check "the one-node cluster is up (sinfo: $(sinfo -h -o '%N %T' 2>&1 | head -1))" \
  bash -c 'sinfo -h -o %T | grep -qE "^(idle|mixed)"'

# --- videos and the job list -------------------------------------------------------------------
data="$work/data"
mkdir -p "$data/videos"
"$build/tools/vantrel-demo" --out "$data/a" --size 320x240 --ants 4 --frames 40 --seed 3 >/dev/null
"$build/tools/vantrel-demo" --out "$data/b" --size 320x240 --ants 4 --frames 40 --seed 5 >/dev/null
cp "$data/a/video.avi" "$data/videos/v1.avi"
cp "$data/b/video.avi" "$data/videos/v1.AVI"  # same name, other case: its own set
echo "this is not a video" > "$data/videos/broken.avi"
# A recording that broke off: the header announces every frame, the second half is gone.
movi=$(grep -boa movi "$data/b/video.avi" | head -1 | cut -d: -f1)
idx1=$(grep -boa idx1 "$data/b/video.avi" | tail -1 | cut -d: -f1)
head -c $(((movi + idx1) / 2)) "$data/b/video.avi" > "$data/videos/cut.avi"
cp "$root/scripts/demo-settings.ini" "$data/tuned.ini"
cd "$data"
make_out=$("$VANTREL_PREFIX/bin/vantrel-batch" --make-jobs videos --background a/background.png \
  --models a/models --mask a/mask.png --settings tuned.ini --jobs jobs.csv)
echo "$make_out"
array=$(grep -o -- '--array=[0-9-]*' <<<"$make_out")
check "make-jobs gives 4 rows and --array=0-3" test "$array" = "--array=0-3"
check "same-stem videos get their own set names" grep -q ',v1_AVI$' jobs.csv

# --- submit, wait, check -----------------------------------------------------------------------
submit() {
  sbatch --parsable --chdir="$data" --output="$data/task-%A_%a.out" "$array" \
    "$root/scripts/slurm-track.sh" jobs.csv results | cut -d';' -f1
}
wait_for() {  # wait_for JOBID [MINUTES]: until no task of the array is pending or running
  local minutes="${2:-5}"
  for _ in $(seq $((minutes * 120))); do
    [ -z "$(squeue -h -j "$1" -o %i 2>/dev/null)" ] && return 0
    sleep 0.5
  done
  say "the array $1 did not finish in $minutes minutes"
  return 1
}
# "STATE EXIT" of task i of an array, from slurmctld (MinJobAge keeps ended jobs an hour).
task_state() {
  scontrol show job "${1}_$2" 2>/dev/null |
    awk '{for (i = 1; i <= NF; i++) { if ($i ~ /^JobState=/) s = substr($i, 10);
                                       if ($i ~ /^ExitCode=/) e = substr($i, 10) } }
         END { print s, e }'
}

job=$(submit)
say "submitted array job $job"
wait_for "$job"
# The list is sorted: broken.avi, cut.avi, v1.AVI, v1.avi (upper case first).
expect_task() {  # expect_task JOB INDEX "STATE EXIT"
  local got
  got=$(task_state "$1" "$2")
  check "task $2 of job $1 is $3 (scontrol: $got)" test "$got" = "$3"
}
expect_task "$job" 0 "FAILED 2:0"
expect_task "$job" 1 "FAILED 3:0"
expect_task "$job" 2 "COMPLETED 0:0"
expect_task "$job" 3 "COMPLETED 0:0"
check "the completion log records the exit codes" grep -q "ExitCode=3:0" "$work/jobcomp.txt"
for set in v1_avi v1_AVI cut; do
  check "results/$set holds a whole set" \
    test -s "results/$set/id.krd" -a -s "results/$set/tracks.csv" -a -s "results/$set/settings.ini" \
         -a -s "results/$set/interaction_report.html"
done
check "results/cut is marked partial" grep -q '^runended=' results/cut/settings.ini
check "no set for the broken video" test ! -e results/broken
check "the task's output names the row and the problem" grep -q "row 0 (broken): " "$data/task-${job}_0.out"
check "a task given one CPU used one tracking thread (its status record)" \
  grep -qx 'threads=1' results/.status/v1_avi.txt

summary=$("$VANTREL_PREFIX/bin/vantrel-batch" --jobs jobs.csv --summary --out results)
echo "$summary"
check "the summary counts 2 done, 1 partial, 1 bad input" \
  grep -q "4 rows: 1 bad input, 2 done, 1 partial" <<<"$summary"
check "the summary is written as CSV" test -s results/jobs-summary.csv

# --- re-submit: finished rows are skipped ------------------------------------------------------
before=$(stat -c %Y.%s results/v1_avi/id.krd)
job2=$(submit)
say "re-submitted as array job $job2"
wait_for "$job2"
expect_task "$job2" 2 "COMPLETED 0:0"
expect_task "$job2" 3 "COMPLETED 0:0"
expect_task "$job2" 1 "FAILED 3:0"
check "the finished rows were skipped" grep -q "skipped:" "$data/task-${job2}_3.out"
check "the partial row was tracked again" bash -c "! grep -q skipped: '$data/task-${job2}_1.out'"
check "a skipped set is left as it was" test "$(stat -c %Y.%s results/v1_avi/id.krd)" = "$before"

# --- a task stopped by its time limit, resumed -------------------------------------------------
# A video that takes well over the task's one minute (about 30 ms a frame on one CPU at 1280x720
# with 50 ants; 640x480 with 20 ants tracked 12,000 frames in 14 s on an idle machine), with a
# checkpoint every 6 seconds. SLURM ends the task at its limit (TIMEOUT); the same line with
# --resume continues the partial set from its last checkpoint.
"$build/tools/vantrel-demo" --out "$data/long" --size 1280x720 --ants 50 --frames 6000 --seed 7 \
  >/dev/null
cp tuned.ini checkpoints.ini
echo "checkpointminutes=0.1" >> checkpoints.ini  # the file's only section is [General]
printf 'video,background,mask,models,settings,name\n%s\n' \
  "long/video.avi,long/background.png,long/mask.png,long/models,checkpoints.ini,long" > long.csv
submit_long() {  # submit_long TIME [vantrel-batch options]
  local time="$1"; shift
  sbatch --parsable --chdir="$data" --output="$data/long-%A_%a.out" --array=0 --time="$time" \
    "$root/scripts/slurm-track.sh" long.csv long-results "$@" | cut -d';' -f1
}
job3=$(submit_long 1)
say "submitted the long video with a one-minute limit as array job $job3"
wait_for "$job3" 5
check "the long task hit its time limit (scontrol: $(task_state "$job3" 0))" \
  bash -c "[[ '$(task_state "$job3" 0)' == TIMEOUT* ]]"
check "the stopped task left a checkpoint" test -s long-results/long/checkpoint.state
check "its set is marked as a checkpoint" grep -Eq '^runended="?checkpoint' long-results/long/settings.ini
job4=$(submit_long 60 --resume)
say "re-submitted with --resume as array job $job4"
wait_for "$job4" 60
expect_task "$job4" 0 "COMPLETED 0:0"
check "the task resumed from the checkpoint" grep -q "resumed from the checkpoint of frame" \
  "$data/long-${job4}_0.out"
check "the resumed set holds no checkpoint" test ! -e long-results/long/checkpoint.state
"$VANTREL_PREFIX/bin/vantrel-batch" --video long/video.avi --background long/background.png \
  --mask long/mask.png --models long/models --settings tuned.ini --out whole --name long --quiet \
  --report >/dev/null
same_set=1
for file in timestamp.krd timestamp_frames.krd ximage.krd yimage.krd timage.krd id.krd type.krd \
            tracks.csv; do
  cmp -s "whole/long/$file" "long-results/long/$file" || { say "differs: $file"; same_set=0; }
done
check "the resumed set is the uninterrupted run's, byte for byte" test "$same_set" = 1

elapsed=$(($(date +%s) - started))
if [ "$failures" -eq 0 ]; then
  say "all checks passed in ${elapsed} s"
  exit 0
fi
say "$failures checks failed (${elapsed} s); logs in $work (set KEEP_SLURM_SELFTEST=1 to keep it)"
for log in "$work/slurmctld.log" "$work/slurmd.log"; do tail -5 "$log" 2>/dev/null || true; done
exit 1
