#!/usr/bin/env bash
# Tracks the rows of a job list on a SLURM cluster, one row per array task.
#
#   vantrel-batch --make-jobs videos --background bg.png --models models --settings tuned.ini \
#                 --jobs jobs.csv                  # prints the --array to use
#   sbatch --array=0-N scripts/slurm-track.sh jobs.csv results [more vantrel-batch options]
#
# Task i tracks row i of the list (vantrel-batch --jobs LIST --job-index i) into results/NAME/.
# A row whose set is done for the same inputs and settings is skipped, so the same command
# re-submits only what is left (with --resume a partial row continues from its checkpoint).
# Extra arguments (e.g. --plots, --redo, --resume) go to vantrel-batch;
# --report and --quiet are always given.
#
# The program: $VANTREL_BATCH, else $VANTREL_PREFIX/bin/vantrel-batch (the prefix given to
# cmake --install), else vantrel-batch on the PATH. sbatch passes the submitting shell's
# environment on, so export one of them before sbatch.
#
# The task's exit code is vantrel-batch's (sacct's ExitCode column, "3:0"):
#   0 complete or skipped, 1 failed or stopped (no set written), 2 unusable inputs (nothing
#   written), 3 partial (the video broke off; the set covers the frames read).
# vantrel-batch --jobs LIST --summary --out results tells every row's state in one table.
#
# One CPU per task: the program uses the CPUs it is given (plus a thread that decodes the next
# frame while one is tracked, which waits most of the time). Memory: about 100 MB for 640x480
# and 120 MB for 1280x720 (peak RSS measured, see the README); 1G leaves room. Time: frames
# divided by the frames per second the README gives for your size and resolution, doubled.
#SBATCH --job-name=vantrel
#SBATCH --cpus-per-task=1
#SBATCH --mem=1G
#SBATCH --time=12:00:00
#SBATCH --output=vantrel-%A_%a.out
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: sbatch --array=0-N slurm-track.sh JOBS.csv RESULTS [vantrel-batch options]" >&2
  exit 2
fi
jobs="$1"; results="$2"; shift 2

if [ -n "${VANTREL_BATCH:-}" ]; then
  batch="$VANTREL_BATCH"
elif [ -n "${VANTREL_PREFIX:-}" ]; then
  batch="$VANTREL_PREFIX/bin/vantrel-batch"
else
  batch="$(command -v vantrel-batch || true)"
fi
if [ -z "$batch" ] || [ ! -x "$batch" ]; then
  echo "slurm-track: vantrel-batch was not found (VANTREL_BATCH='${VANTREL_BATCH:-}'," \
       "VANTREL_PREFIX='${VANTREL_PREFIX:-}', not on PATH); install it with" \
       "'cmake --install build --prefix P' and export VANTREL_PREFIX=P before sbatch." >&2
  exit 2
fi
if [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  echo "slurm-track: no SLURM_ARRAY_TASK_ID: submit with sbatch --array=0-N (N = rows - 1)." >&2
  exit 2
fi

exec "$batch" --jobs "$jobs" --job-index "$SLURM_ARRAY_TASK_ID" --out "$results" \
  --report --quiet "$@"
