/*
 * Exercises OverlayVideoWriter against real files in a temporary folder: blending, the written
 * container, refusals, frame order and failures. Small synthetic frames go in through write(), and
 * the result is checked by decoding the finished file or by replacing the encoder with a function
 * that keeps frames or throws. The calls follow one order: open(), optionally drawOverlays() and
 * setEncoder(), then write() per frame, then close(), which puts the video under its final name.
 * Encoding runs on other threads, so an error may surface in a later call than the one that queued
 * the frame.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <stdexcept>
#include <vector>

#include "ArenaGenerator.h"
#include "BarColumn.h"
#include "ICPTracker.h"
#include "Overlay.h"
#include "OverlayVideo.h"
#include "TempDir.h"

namespace {

const cv::Size kSize(96, 64);
const cv::Scalar kPlain(60, 90, 120);  // blue, green, red

cv::Mat plainFrame() { return cv::Mat(kSize, CV_8UC3, kPlain); }

// The tracker's overlay: transparent everywhere but an opaque red square, stored red first.
cv::Mat overlayWithSquare() {
  // Alpha 0 makes the red here invisible, so only the square drawn next, with alpha 255, may
  // change a frame.
  cv::Mat overlay(kSize, CV_8UC4, cv::Scalar(255, 0, 0, 0));
  cv::rectangle(overlay, cv::Rect(16, 16, 24, 24), cv::Scalar(255, 0, 0, 255), cv::FILLED);
  return overlay;
}

// Sum of the absolute channel differences. Plain against pure red gives 60 + 90 + 135 = 285, so
// the limits of 20 and 40 used below leave room for compression loss without confusing the two
// colours.
double distance(const cv::Vec3b& pixel, const cv::Scalar& bgr) {
  return std::abs(pixel[0] - bgr[0]) + std::abs(pixel[1] - bgr[1]) + std::abs(pixel[2] - bgr[2]);
}

TEST(OverlayVideoTest, BlendsByAlphaWithTheOverlayRedFirst) {
  cv::Mat overlay(kSize, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  overlay.at<cv::Vec4b>(1, 1) = cv::Vec4b(255, 0, 0, 255);    // opaque red
  overlay.at<cv::Vec4b>(2, 2) = cv::Vec4b(0, 0, 255, 128);    // half blue
  overlay.at<cv::Vec4b>(3, 3) = cv::Vec4b(255, 255, 255, 0);  // transparent white
  const cv::Mat out = OverlayVideoWriter::blend(plainFrame(), overlay);
  // The overlay stores red first and the frame blue first, so the opaque red comes out with its
  // channels swapped.
  EXPECT_EQ(out.at<cv::Vec3b>(1, 1), cv::Vec3b(0, 0, 255));
  // (60 * 127 + 255 * 128) / 255 rounded: 158; green 90 -> 45; red 120 -> 60.
  EXPECT_EQ(out.at<cv::Vec3b>(2, 2), cv::Vec3b(158, 45, 60));
  EXPECT_EQ(out.at<cv::Vec3b>(3, 3), cv::Vec3b(60, 90, 120));
}

TEST(OverlayVideoTest, WrittenVideoReadsBackWithOverlay) {
  for (const char* name : {"tracked.avi", "tracked.mp4"}) {
    TempDir dir;
    const QString path = dir.file(name);
    {
      // The inner scope destroys the writer before the file is read back.
      OverlayVideoWriter writer;
      QString error;
      ASSERT_TRUE(writer.open(path, kSize, 12.5, &error)) << error.toStdString();
      EXPECT_EQ(writer.codec(), QString(name).endsWith(".avi") ? "MJPG" : "avc1");
      // An empty overlay leaves the frame as it is, so frames 1, 3 and 5 carry the square and
      // frames 0, 2, 4 and 6 stay plain.
      for (int i = 0; i < 7; ++i)
        ASSERT_TRUE(writer.write(plainFrame(), i % 2 ? overlayWithSquare() : cv::Mat(), &error))
            << error.toStdString();
      EXPECT_FALSE(QFileInfo::exists(path)) << "in place only once complete";
      ASSERT_TRUE(writer.close(&error)) << error.toStdString();
    }
    ASSERT_TRUE(QFileInfo(path).size() > 0) << name;
    // Hidden files are listed too, so a leftover temporary whose name starts with a dot would also
    // fail this.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({name}))
        << "no temporary left";

    cv::VideoCapture capture(dir.fileStd(name), cv::CAP_FFMPEG);
    ASSERT_TRUE(capture.isOpened()) << name;
    EXPECT_EQ(capture.get(cv::CAP_PROP_FRAME_COUNT), 7) << name;
    EXPECT_NEAR(capture.get(cv::CAP_PROP_FPS), 12.5, 0.01) << name;
    int frames = 0;
    for (cv::Mat frame; capture.read(frame); ++frames) {
      ASSERT_EQ(frame.size(), kSize) << name;
      // Indices are row, then column. The square covers rows and columns 16 to 39, so (28, 28) is
      // near its middle and (50, 80) well outside; both keep clear of its edges, where lossy
      // compression blurs colours.
      const cv::Vec3b inside = frame.at<cv::Vec3b>(28, 28);
      const cv::Vec3b outside = frame.at<cv::Vec3b>(50, 80);
      EXPECT_LT(distance(outside, kPlain), 20) << name << " frame " << frames;
      if (frames % 2)
        EXPECT_LT(distance(inside, cv::Scalar(0, 0, 255)), 40) << name << " frame " << frames;
      else
        EXPECT_LT(distance(inside, kPlain), 20) << name << " frame " << frames;
    }
    // Counts the frames that really decode, independently of the count the container reports.
    EXPECT_EQ(frames, 7) << name;
  }
}

TEST(OverlayVideoTest, RefusalsAreSentences) {
  TempDir dir;
  OverlayVideoWriter writer;
  QString error;
  struct Case {
    QString path;
    cv::Size size;
    double fps;
    QString says;
  };
  // Each case breaks one argument of open() and leaves the others usable, so the message can be
  // matched exactly.
  const Case cases[] = {
      {dir.file("out.mkv"), kSize, 25, "choose a file name ending in .mp4 or .avi"},
      {dir.file("none/out.avi"), kSize, 25, "the folder " + dir.file("none") + " does not exist"},
      {dir.file("out.avi"), cv::Size(0, 10), 25, "the frame size 0 x 10 is not a picture size"},
      {dir.file("out.mp4"), kSize, 0, "the frame rate 0 is not positive"},
  };
  // One writer serves the whole loop: a refused open() must leave it closed and able to take the
  // next call, including the valid open() further down.
  for (const Case& c : cases) {
    EXPECT_FALSE(writer.open(c.path, c.size, c.fps, &error));
    EXPECT_EQ(error, "could not write the video " + c.path + ": " + c.says);
    EXPECT_FALSE(writer.isOpened());
  }
  EXPECT_FALSE(writer.write(plainFrame(), cv::Mat(), &error));

  ASSERT_TRUE(writer.open(dir.file("out.avi"), kSize, 25, &error)) << error.toStdString();
  EXPECT_FALSE(writer.write(cv::Mat(32, 32, CV_8UC3), cv::Mat(), &error));
  EXPECT_EQ(error, "could not write the video " + dir.file("out.avi") +
                       ": the frame (32 x 32) does not match the video (96 x 64, 8-bit)");
  // The size is right but the overlay has three channels instead of four. The new message also
  // shows that the frame refused just before did not put the video in a lasting failed state.
  EXPECT_FALSE(writer.write(plainFrame(), cv::Mat(kSize, CV_8UC3), &error));
  EXPECT_TRUE(error.contains("the overlay (96 x 64) does not match")) << error.toStdString();
}

TEST(OverlayVideoTest, AVideoNotClosedLeavesTheEarlierOneAndNoTemporary) {
  TempDir dir;
  const QString path = dir.file("tracked.avi");
  {
    // The scope closes this file, flushing its text to disk, before the writer opens the same
    // path.
    QFile earlier(path);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("an earlier overlay video");
  }
  {
    OverlayVideoWriter writer;
    QString error;
    ASSERT_TRUE(writer.open(path, kSize, 25, &error)) << error.toStdString();
    ASSERT_TRUE(writer.write(plainFrame(), cv::Mat(), &error)) << error.toStdString();
  }  // an interrupted run: never closed
  QFile kept(path);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray("an earlier overlay video"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"tracked.avi"}));
}

// Frame i: noise (so each frame compresses to several kilobytes) with a white bar at column i.
cv::Mat numberedNoise(int i) {
  cv::Mat frame(kSize, CV_8UC3);
  // The upper bound is exclusive, so the noise stays at 159 or below and the 255 bar stands out.
  cv::randu(frame, 0, 160);
  // The bar is 6 columns wide, starting at i % 80 + 8. For i = 5 it covers columns 13 to 18,
  // centred on 15.5, which is the i % 80 + 10.5 expected when the file is read back. The largest
  // start, 87, ends at column 92, still inside the width of 96.
  cv::rectangle(frame, cv::Rect(i % 80 + 8, 0, 6, kSize.height), cv::Scalar(255, 255, 255),
                cv::FILLED);
  return frame;
}

// Frames drawn and compressed on several threads at once reach the file in the order written,
// whichever thread finishes first.
TEST(OverlayVideoTest, FramesKeepTheirOrderInTheFile) {
  for (const char* name : {"tracked.avi", "tracked.mp4"}) {
    TempDir dir;
    OverlayVideoWriter writer;
    QString error;
    ASSERT_TRUE(writer.open(dir.file(name), kSize, 25, &error)) << error.toStdString();
    // Fewer than the 80 positions after which the bar repeats, so no two frames share a column and
    // a swap of neighbours moves the bar by a whole column, beyond the tolerance of 0.5.
    const int frames = 60;
    for (int i = 0; i < frames; ++i)
      ASSERT_TRUE(writer.write(numberedNoise(i), i % 3 ? cv::Mat() : overlayWithSquare(), &error))
          << error.toStdString();
    ASSERT_TRUE(writer.close(&error)) << error.toStdString();
    cv::VideoCapture capture(dir.fileStd(name), cv::CAP_FFMPEG);
    ASSERT_TRUE(capture.isOpened()) << name;
    EXPECT_EQ(capture.get(cv::CAP_PROP_FRAME_COUNT), frames) << name;
    int read = 0;
    for (cv::Mat frame; capture.read(frame); ++read)
      ASSERT_NEAR(barColumn(frame), read % 80 + 10.5, 0.5) << name << ", frame " << read;
    EXPECT_EQ(read, frames) << name;
  }
}

// A file the system stops growing (here a file size limit, as a full disk would) fails the video:
// a write or close() says why, and neither the video nor its temporary is left behind.
TEST(OverlayVideoTest, AFileThatCannotGrowFailsTheVideo) {
  TempDir dir;
  const QString path = dir.file("tracked.avi");
  // The limit and the signal handler belong to the whole process, so both are saved here and put
  // back before the results are checked; otherwise later tests would inherit them.
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the write fail with the error whose text
  // is "File too large". This must come before the limit is lowered.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  // Only the soft limit changes; the hard limit keeps its value, so the process may raise the soft
  // one again afterwards.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

  OverlayVideoWriter writer;
  QString error;
  bool refused = false;
  // No fatal assertion is used while the limit is lowered, since it would return from the test
  // before the limit is restored.
  if (writer.open(path, kSize, 25, &error)) {
    for (int i = 0; i < 100 && !refused; ++i)
      refused = !writer.write(numberedNoise(i), cv::Mat(), &error);
    // Buffered or queued frames may reach the disk only at the end, so close() counts as a refusal
    // as well.
    if (!refused) refused = !writer.close(&error);
  }
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_TRUE(refused) << "100 frames of noise do not fit in 64 KB";
  EXPECT_TRUE(error.startsWith("could not write the video " + path + ": ")) << error.toStdString();
  EXPECT_TRUE(error.contains("File too large")) << error.toStdString();
  // The writer is still alive here, so its destructor has not run; the temporary must be gone
  // after this explicit call.
  writer.discard();
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// The frames the writer encodes, kept instead of encoded.
struct KeptFrames {
  explicit KeptFrames(OverlayVideoWriter& writer) {
    // The function holds this object's address, so the object must not be moved or copied and must
    // outlive the last encoder call. The clone is needed because copying a cv::Mat shares its
    // pixels, which could change afterwards.
    writer.setEncoder([this](const cv::Mat& frame) { frames.push_back(frame.clone()); });
  }
  std::vector<cv::Mat> frames;
};

bool samePixels(const cv::Mat& a, const cv::Mat& b) {
  // Size and type are compared first because cv::norm throws when they differ. The infinity norm
  // is the largest single difference, so 0 means identical pixels.
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// A generated run tracked with the overlay on: every frame the writer encodes, drawn beside the
// tracking from a snapshot or blended from the tracker's own overlay, is the frame blended with
// the overlay drawn afresh from the tracks right after the frame's cycle.
TEST(OverlayVideoTest, ThreadedFramesAreTheFramesDrawnDirectly) {
  TempDir dir;
  ArenaSettings arena;
  arena.width = 320;
  arena.height = 240;
  arena.frameCount = 30;
  arena.antCount = 6;
  std::string failure;
  const ArenaGenerator generator(arena);
  ASSERT_TRUE(generator.writeFolder(dir.fileStd("arena"), &failure)) << failure;

  for (const bool subtraction : {false, true}) {
    OverlayOptions layers;
    layers.showSubtraction = subtraction;
    TrackerOptions options;
    options.resolution = 2;
    ICPTracker tracker(static_cast<float>(arena.fps), dir.file("arena/background.png"),
                       dir.file("arena/models"), dir.file("arena/mask.png"), options, layers);
    // Built from the same options as the tracker, so that drawing outside it can match its own
    // overlay exactly.
    const OverlaySettings settings{layers, options.trackDistance, options.separation};
    const cv::Size size(arena.width, arena.height);
    OverlayVideoWriter fromSnapshots, fromOverlays;
    QString error;
    ASSERT_TRUE(fromSnapshots.open(dir.file("snapshots.avi"), size, arena.fps, &error))
        << error.toStdString();
    ASSERT_TRUE(fromOverlays.open(dir.file("overlays.avi"), size, arena.fps, &error))
        << error.toStdString();
    // Gives this writer the models and settings it needs to draw from snapshots; the other writer
    // gets finished overlays and needs no such call.
    fromSnapshots.drawOverlays(tracker.models(), settings);
    KeptFrames snapshotFrames(fromSnapshots), overlayFrames(fromOverlays);

    std::vector<cv::Mat> direct;
    std::size_t mostTracks = 0;
    for (int i = 1; i < arena.frameCount; ++i) {
      cv::Mat frame = generator.frame(i);
      tracker.trackFrame(frame, i + 1);
      cv::Mat mask;
      cv::cvtColor(tracker.foreground(), mask, cv::COLOR_GRAY2BGR);
      const cv::Mat drawn = drawTrackOverlay(mask, tracker.tracks, tracker.models(), settings);
      // Ties the reference drawing to the tracker's own overlay first, so a later mismatch points
      // to the writers.
      ASSERT_TRUE(samePixels(tracker.visualizationImage(), drawn)) << "frame " << i;
      direct.push_back(OverlayVideoWriter::blend(frame, drawn));
      mostTracks = std::max(mostTracks, tracker.tracks.size());

      // The snapshot is taken in this cycle because the next trackFrame() changes the tracks,
      // while drawing may still be waiting on another thread.
      ASSERT_TRUE(fromSnapshots.write(
          frame, OverlaySnapshot(tracker.tracks, tracker.foreground(), layers), &error))
          << error.toStdString();
      ASSERT_TRUE(fromOverlays.write(frame, tracker.visualizationImage(), &error))
          << error.toStdString();
      // The writers are done with the caller's frame once write returns.
      frame.setTo(cv::Scalar(0, 0, 255));
    }
    // Frames may still be queued until close() returns, so the kept lists are compared only after
    // both calls.
    ASSERT_TRUE(fromSnapshots.close(&error)) << error.toStdString();
    ASSERT_TRUE(fromOverlays.close(&error)) << error.toStdString();
    EXPECT_GE(mostTracks, 3u) << "the ants are tracked, so there is an overlay to compare";

    // Fatal, because the loop below indexes both lists up to the length of direct.
    ASSERT_EQ(snapshotFrames.frames.size(), direct.size());
    ASSERT_EQ(overlayFrames.frames.size(), direct.size());
    for (std::size_t i = 0; i < direct.size(); ++i) {
      EXPECT_TRUE(samePixels(snapshotFrames.frames[i], direct[i]))
          << "snapshot frame " << i << (subtraction ? " over the mask" : "");
      EXPECT_TRUE(samePixels(overlayFrames.frames[i], direct[i]))
          << "overlay frame " << i << (subtraction ? " over the mask" : "");
    }
  }
}

// An encoder that fails on the encoding thread fails the video as a failed write did: a later
// write or finish() says so, close() refuses to put the file in place and leaves no temporary.
TEST(OverlayVideoTest, AFailedEncodingReachesTheCaller) {
  TempDir dir;
  const QString path = dir.file("tracked.avi");
  const QString says = "could not write the video " + path + ": the disk is full";
  OverlayVideoWriter writer;
  QString error;
  ASSERT_TRUE(writer.open(path, kSize, 25, &error)) << error.toStdString();
  int encoded = 0;
  // The first two frames pass and the third throws, on the encoding thread rather than in the
  // caller.
  writer.setEncoder([&encoded](const cv::Mat&) {
    if (++encoded == 3) throw std::runtime_error("the disk is full");
  });
  bool refused = false;
  // Which write first reports the failure depends on thread timing, so no frame number is
  // expected, only that some write is refused and that the ones after it are too.
  for (int i = 0; i < 20; ++i) {
    // A fresh string per write, so a message left from an earlier refusal cannot pass for a new
    // one.
    QString why;
    const bool written = writer.write(plainFrame(), overlayWithSquare(), &why);
    if (refused) EXPECT_FALSE(written) << "frame " << i << ": once failed, the video stays failed";
    if (!written) {
      EXPECT_EQ(why, says);
      refused = true;
    }
  }
  EXPECT_TRUE(refused) << "the failure reaches a later write";
  EXPECT_EQ(encoded, 3) << "nothing is encoded after the failure";
  EXPECT_FALSE(writer.finish(&error));
  EXPECT_EQ(error, says);
  // Cleared so that close() has to supply the message itself instead of inheriting the one from
  // finish().
  error.clear();
  EXPECT_FALSE(writer.close(&error));
  EXPECT_EQ(error, says);
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// A failure in the last frames, after the last write, is what finish() and close() report.
TEST(OverlayVideoTest, AFailureAfterTheLastWriteFailsTheClose) {
  TempDir dir;
  const QString path = dir.file("tracked.mp4");
  OverlayVideoWriter writer;
  QString error;
  ASSERT_TRUE(writer.open(path, kSize, 25, &error)) << error.toStdString();
  // Throws the library's own exception type, whose text wraps the reason in extra wording; hence
  // the checks on the start and on a fragment instead of the full sentence.
  writer.setEncoder([](const cv::Mat&) { throw cv::Exception(0, "no room", "", "", 0); });
  // With a single frame there is no later write to carry the error, so close() is the only call
  // left to report it.
  EXPECT_TRUE(writer.write(plainFrame(), cv::Mat(), &error)) << "the frame is queued";
  EXPECT_FALSE(writer.close(&error));
  // The library's own wording around the reason.
  EXPECT_TRUE(error.startsWith("could not write the video " + path + ": ")) << error.toStdString();
  EXPECT_TRUE(error.contains("no room")) << error.toStdString();
  EXPECT_FALSE(QFileInfo::exists(path));
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

}  // namespace
