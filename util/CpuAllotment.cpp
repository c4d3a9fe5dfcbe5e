/*
 * Turns the affinity mask and two environment variables into one thread count, keeping the
 * decision in a function that reads nothing from the system.
 */
#include "CpuAllotment.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

int allottedThreads(int affinityCpus, int slurmCpusPerTask, int override) {
  // The override may exceed the affinity count: (8, 4, 16) gives 16, while (8, 4, 0) gives 4.
  if (override > 0) return override;
  int cpus = std::max(1, affinityCpus);
  if (slurmCpusPerTask > 0) cpus = std::min(cpus, slurmCpusPerTask);
  return cpus;
}

int positiveFromEnvironment(const char* variable) {
  const char* text = std::getenv(variable);
  if (!text || !*text) return 0;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  // Trailing text as in "4x", or a value above 4096, counts as unset.
  if (errno != 0 || end == text || *end != '\0' || value <= 0 || value > 4096) return 0;
  return static_cast<int>(value);
}

int affinityCpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  // hardware_concurrency() may return 0 when it cannot tell, hence the floor of 1.
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int allottedThreadsOfProcess() {
  return allottedThreads(affinityCpuCount(), positiveFromEnvironment("SLURM_CPUS_PER_TASK"),
                         positiveFromEnvironment("VANTREL_TRACK_THREADS"));
}
