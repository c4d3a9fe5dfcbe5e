// The window and vantrel-batch must give the same tracks for the same inputs and settings: the
// batch front end feeds the engine exactly the frames, numbers and parameters the window does.
#include <gtest/gtest.h>

#include <sstream>

#include "../app/WindowFixtures.h"
#include "BatchRun.h"
#include "E2EFixtures.h"

namespace {

QByteArray contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

TEST(WindowBatchParity, TheKrdSetsAreIdenticalByteForByte) {
  windowtest::clearUserSettings();
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(writeSeparatedArena(dir, 6));
  const QString video = dir.file("video.avi"), background = dir.file("background.png"),
                models = dir.file("models"), settingsFile = QStringLiteral(VANTREL_DEMO_SETTINGS);

  // The window: the user loads the settings, chooses the three inputs, plays to the end, saves.
  {
    Vantrel window;
    ASSERT_NO_FATAL_FAILURE(trackToTheEndAndSave(window, dir, "window", settingsFile));
  }
  windowtest::clearUserSettings();

  // vantrel-batch on the same inputs and settings file.
  BatchOptions options;
  options.video = video;
  options.background = background;
  options.models = models;
  options.settings = settingsFile;
  options.outDir = dir.path();
  options.name = "batch";
  options.quiet = true;
  std::ostringstream out, err;
  ASSERT_EQ(runBatch(options, out, err, false), BatchSuccess) << err.str();

  for (const char* name : {"timestamp.krd", "timestamp_frames.krd", "type.krd", "id.krd",
                           "ximage.krd", "yimage.krd", "timage.krd"}) {
    const QByteArray fromWindow = contents(dir.file(QString("window/") + name));
    const QByteArray fromBatch = contents(dir.file(QString("batch/") + name));
    EXPECT_FALSE(fromWindow.isEmpty()) << name;
    EXPECT_TRUE(fromWindow == fromBatch) << name << " differs";
  }
  EXPECT_EQ(contents(dir.file("window/id.krd")).count('\n'), 6 * 38);
}
