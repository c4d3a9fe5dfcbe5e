// vantrel-batch: tracks one video from start to end without a display.
#include <pcl/console/print.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <csignal>
#include <iostream>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "BatchRun.h"
#include "CpuAllotment.h"

namespace {
void onStopSignal(int) { requestBatchStop(); }
}  // namespace

int main(int argc, char** argv) {
  // The engine's diagnostics stay off unless asked for with QT_LOGGING_RULES.
  QLoggingCategory::setFilterRules(QStringLiteral("vantrel.*.debug=false"));
  // A track that loses its animal makes the registration library print a line on every frame;
  // in an unattended run of hours that is noise, and the summary says what matters.
  pcl::console::setVerbosityLevel(pcl::console::L_ALWAYS);
  // The video library's own log lines ("[ERROR] ... OpenCV exception", back-end warnings) would
  // bury the one sentence that says what is wrong.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  qputenv("GST_DEBUG", "0");
  // The image library's own worker pool follows the CPUs the process is allotted (a cluster task
  // given one CPU on a large node); one means none of its own. VANTREL_TRACK_THREADS sets the
  // engine's threads only: asking the pool for more workers than CPUs makes it print a warning.
  cv::setNumThreads(
      allottedThreads(affinityCpuCount(), positiveFromEnvironment("SLURM_CPUS_PER_TASK"), 0));
  QCoreApplication app(argc, argv);

  BatchOptions options;
  QString error;
  if (!parseBatchArguments(app.arguments().mid(1), &options, &error)) {
    std::cerr << "vantrel-batch: " << error.toStdString() << "\n\n" << batchUsage().toStdString();
    return BatchBadInput;
  }
  if (options.showHelp) {
    std::cout << batchUsage().toStdString();
    return BatchSuccess;
  }
  // Ctrl-C, a job scheduler's stop and a dropped terminal (an ssh connection) all stop the run
  // within a frame, with a sentence, and no set is written.
  for (const int stop : {SIGINT, SIGTERM, SIGHUP}) std::signal(stop, onStopSignal);
  // A reader that went away (stdout piped into a program that ended) makes a write fail, not the
  // program end: the result set is written and the exit code says how the run went.
  std::signal(SIGPIPE, SIG_IGN);
  // A launcher may start the program with these signals blocked; then Ctrl-C or a job
  // scheduler's stop would wait unseen while the run goes on. One that arrived before the
  // handler was in place is taken now.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (const int stop : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSignals, stop);
  sigprocmask(SIG_UNBLOCK, &stopSignals, nullptr);
  const bool terminal = isatty(STDERR_FILENO) != 0;
  if (!options.jobs.isEmpty()) return runJobList(options, std::cout, std::cerr, terminal);
  return runBatch(options, std::cout, std::cerr, terminal);
}
