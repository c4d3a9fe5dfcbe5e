#pragma once

// How many threads the engine's work may use: the CPUs this process may run on (its affinity
// mask, which a scheduler such as SLURM sets to the CPUs it allotted), capped by the CPUs a SLURM
// task was given (SLURM_CPUS_PER_TASK, for a cluster that does not bind tasks to CPUs), unless
// VANTREL_TRACK_THREADS says otherwise. The decode-ahead thread is not counted against it: it
// reads at most one frame ahead and waits the rest of the time.

// The pure rule. affinityCpus: CPUs in the affinity mask (0 or less: unknown, counted as 1);
// slurmCpusPerTask: SLURM_CPUS_PER_TASK (0 or less: not set); override: VANTREL_TRACK_THREADS
// (0 or less: not set). Always at least 1.
int allottedThreads(int affinityCpus, int slurmCpusPerTask, int override);

// A positive whole number from an environment variable, 0 when unset, empty or not one.
int positiveFromEnvironment(const char* variable);

// CPUs in this process's affinity mask (sched_getaffinity); the machine's count when unknown.
int affinityCpuCount();

// allottedThreads for this process, from its affinity mask and its environment.
int allottedThreadsOfProcess();
