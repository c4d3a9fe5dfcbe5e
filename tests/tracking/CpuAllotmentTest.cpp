// The threads the engine uses follow the CPUs the process is allotted, not the machine's cores.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include "CpuAllotment.h"
#include "UpdateScheduler.h"

TEST(CpuAllotment, TheAffinityCappedBySlurmUnlessOverridden) {
  EXPECT_EQ(allottedThreads(1, 0, 0), 1);   // taskset -c 0
  EXPECT_EQ(allottedThreads(8, 0, 0), 8);   // a whole node
  EXPECT_EQ(allottedThreads(64, 2, 0), 2);  // SLURM gave 2 CPUs but did not bind the task
  EXPECT_EQ(allottedThreads(1, 4, 0), 1);   // bound to fewer than SLURM_CPUS_PER_TASK says
  EXPECT_EQ(allottedThreads(0, 0, 0), 1);   // affinity unknown
  EXPECT_EQ(allottedThreads(1, 1, 3), 3);   // VANTREL_TRACK_THREADS wins
  EXPECT_EQ(allottedThreads(64, 2, 1), 1);
}

TEST(CpuAllotment, EnvironmentValuesMustBePositiveWholeNumbers) {
  qputenv("VANTREL_TEST_CPUS", "3");
  EXPECT_EQ(positiveFromEnvironment("VANTREL_TEST_CPUS"), 3);
  for (const char* bad : {"", "0", "-2", "2x", "many"}) {
    qputenv("VANTREL_TEST_CPUS", bad);
    EXPECT_EQ(positiveFromEnvironment("VANTREL_TEST_CPUS"), 0) << bad;
  }
  qunsetenv("VANTREL_TEST_CPUS");
  EXPECT_EQ(positiveFromEnvironment("VANTREL_TEST_CPUS"), 0);
}

TEST(CpuAllotment, UpdatesUseTheCpusOfTheSlurmTask) {
  const QByteArray saved = qgetenv("SLURM_CPUS_PER_TASK");
  const QByteArray savedOverride = qgetenv("VANTREL_TRACK_THREADS");
  qunsetenv("VANTREL_TRACK_THREADS");
  qputenv("SLURM_CPUS_PER_TASK", "1");
  EXPECT_EQ(allottedThreadsOfProcess(), 1);
  EXPECT_EQ(updateThreads(0, 100000, 1000), 1u);
  EXPECT_EQ(updateThreads(3, 100000, 1000), 3u) << "the option wins";
  qputenv("VANTREL_TRACK_THREADS", "2");
  EXPECT_EQ(allottedThreadsOfProcess(), 2);
  if (saved.isNull())
    qunsetenv("SLURM_CPUS_PER_TASK");
  else
    qputenv("SLURM_CPUS_PER_TASK", saved);
  if (savedOverride.isNull())
    qunsetenv("VANTREL_TRACK_THREADS");
  else
    qputenv("VANTREL_TRACK_THREADS", savedOverride);
  EXPECT_GE(affinityCpuCount(), 1);
}
