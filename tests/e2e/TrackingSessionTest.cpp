// The tracking session without any widget: a generated run stepped to its end reports every
// frame and its end, and its result set (with the overlay video) is the one vantrel-batch writes
// for the same inputs and settings.
#include <gtest/gtest.h>

#include <QFile>
#include <sstream>
#include <vector>

#include "BatchRun.h"
#include "E2EFixtures.h"
#include "TrackingSession.h"

namespace {

QByteArray contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::vector<cv::Mat> videoFrames(const QString& path) {
  cv::VideoCapture capture(QFile::encodeName(path).toStdString());
  std::vector<cv::Mat> frames;
  for (cv::Mat frame; capture.read(frame);) frames.push_back(frame.clone());
  return frames;
}

// The session over the arena in dir with the demo settings, ready to play.
void prepareSession(TrackingSession& session, const TempDir& dir) {
  TrackerOptions options;
  OverlayOptions overlay;
  SettingsPaths ignored;
  ASSERT_TRUE(
      loadSettingsFile(QStringLiteral(VANTREL_DEMO_SETTINGS), options, overlay, ignored, nullptr));
  SessionInputs inputs;
  inputs.video = dir.file("video.avi");
  inputs.background = dir.file("background.png");
  inputs.models = dir.file("models");
  session.setInputs(inputs);
  session.setOptions(options, overlay);
  session.openVideo();
  ASSERT_FALSE(session.readFirstFrame().empty());
  session.startRun(session.makeTracker());
}

}  // namespace

TEST(TrackingSession, StepsARunToItsEndAndSavesTheSetTheBatchToolWrites) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(writeSeparatedArena(dir, 6));
  TrackingSession session;
  int inputsChanged = 0;
  QObject::connect(&session, &TrackingSession::inputsChanged, [&] { ++inputsChanged; });
  ASSERT_NO_FATAL_FAILURE(prepareSession(session, dir));
  EXPECT_EQ(inputsChanged, 1);

  std::vector<int> numbers;
  std::vector<FrameRead::Status> ends;
  QString failure;
  QObject::connect(&session, &TrackingSession::frameTracked,
                   [&](const cv::Mat& frame, const cv::Mat& overlay, const FrameRead& read) {
                     EXPECT_EQ(frame.size(), cv::Size(640, 480));
                     EXPECT_EQ(overlay.type(), CV_8UC4) << "the overlay is drawn";
                     numbers.push_back(read.frameNumber);
                   });
  QObject::connect(&session, &TrackingSession::finished,
                   [&](const FrameRead& read) { ends.push_back(read.status); });
  QObject::connect(&session, &TrackingSession::failed,
                   [&](const QString& what) { failure = what; });

  for (int guard = 0; guard < 100 && session.step() == TrackingSession::Step::Tracked; ++guard) {
    EXPECT_TRUE(session.unsaved());
  }
  EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
  // The first frame went to the input check; the others are numbered by the capture position
  // after their read, one after another.
  ASSERT_EQ(numbers.size(), 38u);
  for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<int>(i) + 2);
  EXPECT_EQ(ends, std::vector<FrameRead::Status>{FrameRead::End});
  EXPECT_TRUE(session.isFinished());

  QString why;
  ASSERT_TRUE(session.saveResultSet(dir.path() + "/", "session", ResultSetContents(), true, &why))
      << why.toStdString();
  EXPECT_FALSE(session.unsaved());

  BatchOptions options;
  options.video = dir.file("video.avi");
  options.background = dir.file("background.png");
  options.models = dir.file("models");
  options.settings = QStringLiteral(VANTREL_DEMO_SETTINGS);
  options.outDir = dir.path();
  options.name = "batch";
  options.overlayVideo = dir.file("batch-overlay.avi");
  options.quiet = true;
  std::ostringstream out, err;
  ASSERT_EQ(runBatch(options, out, err, false), BatchSuccess) << err.str();

  for (const char* name : {"timestamp.krd", "timestamp_frames.krd", "type.krd", "id.krd",
                           "ximage.krd", "yimage.krd", "timage.krd", "tracks.csv", "summary.csv"}) {
    const QByteArray fromSession = contents(dir.file(QString("session/") + name));
    EXPECT_FALSE(fromSession.isEmpty()) << name;
    EXPECT_TRUE(fromSession == contents(dir.file(QString("batch/") + name))) << name << " differs";
  }
  // The overlay video drawn again from the video holds the frames the batch tool drew.
  const std::vector<cv::Mat> drawn = videoFrames(dir.file("session/overlay.avi"));
  const std::vector<cv::Mat> batchDrawn = videoFrames(dir.file("batch-overlay.avi"));
  ASSERT_EQ(drawn.size(), 38u);
  ASSERT_EQ(batchDrawn.size(), drawn.size());
  for (std::size_t i = 0; i < drawn.size(); ++i)
    EXPECT_EQ(cv::norm(drawn[i], batchDrawn[i], cv::NORM_INF), 0.0) << "frame " << i;
}
