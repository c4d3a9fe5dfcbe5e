// vantrel-batch: tracks one video from start to end without a display.
#include <unistd.h>

#include <csignal>
#include <iostream>

#include <QApplication>

#include "BatchRun.h"
#include "FormResources.h"

namespace {
void onStopSignal(int) { requestBatchStop(); }
}  // namespace

int main(int argc, char** argv) {
  // The form record is built offscreen: the batch run never needs a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  initFormResources();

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
  std::signal(SIGINT, onStopSignal);
  std::signal(SIGTERM, onStopSignal);
  return runBatch(options, std::cout, std::cerr, isatty(STDERR_FILENO) != 0);
}
