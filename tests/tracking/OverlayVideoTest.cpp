/*
 * Checks the writer that blends the tracker's overlay onto video frames and stores the result as a
 * video. Frames are blue first and overlays red first, so the blend has to swap channels as well
 * as mix by alpha. A writer is opened, given frames and then closed; only the close puts the
 * finished file at its path. The tests read finished videos back, and look at the folder to see
 * that refused or abandoned runs leave nothing behind.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "OverlayVideo.h"
#include "TempDir.h"

namespace {

const cv::Size kSize(96, 64);
const cv::Scalar kPlain(60, 90, 120);  // blue, green, red

cv::Mat plainFrame() { return cv::Mat(kSize, CV_8UC3, kPlain); }

// The tracker's overlay: transparent everywhere but an opaque red square, stored red first.
cv::Mat overlayWithSquare() {
  // The transparent pixels carry full red, so a blend that ignored alpha would tint the whole
  // frame.
  cv::Mat overlay(kSize, CV_8UC4, cv::Scalar(255, 0, 0, 0));
  cv::rectangle(overlay, cv::Rect(16, 16, 24, 24), cv::Scalar(255, 0, 0, 255), cv::FILLED);
  return overlay;
}

// The sum of the three channel differences, used with a tolerance because the codecs are lossy and
// decoded pixels are not exact.
double distance(const cv::Vec3b& pixel, const cv::Scalar& bgr) {
  return std::abs(pixel[0] - bgr[0]) + std::abs(pixel[1] - bgr[1]) + std::abs(pixel[2] - bgr[2]);
}

TEST(OverlayVideoTest, BlendsByAlphaWithTheOverlayRedFirst) {
  cv::Mat overlay(kSize, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  overlay.at<cv::Vec4b>(1, 1) = cv::Vec4b(255, 0, 0, 255);    // opaque red
  overlay.at<cv::Vec4b>(2, 2) = cv::Vec4b(0, 0, 255, 128);    // half blue
  overlay.at<cv::Vec4b>(3, 3) = cv::Vec4b(255, 255, 255, 0);  // transparent white
  const cv::Mat out = OverlayVideoWriter::blend(plainFrame(), overlay);
  // Red sits in the first overlay byte but in the last byte of the blended frame.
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
      OverlayVideoWriter writer;
      QString error;
      ASSERT_TRUE(writer.open(path, kSize, 12.5, &error)) << error.toStdString();
      // The file extension selects the codec.
      EXPECT_EQ(writer.codec(), QString(name).endsWith(".avi") ? "MJPG" : "avc1");
      // Odd frames carry the square and even ones an empty overlay, which stands for none, so a
      // frame that is lost or out of order shows up on reading.
      for (int i = 0; i < 7; ++i)
        ASSERT_TRUE(writer.write(plainFrame(), i % 2 ? overlayWithSquare() : cv::Mat(), &error))
            << error.toStdString();
      EXPECT_FALSE(QFileInfo::exists(path)) << "in place only once complete";
      ASSERT_TRUE(writer.close(&error)) << error.toStdString();
    }
    ASSERT_TRUE(QFileInfo(path).size() > 0) << name;
    // Hidden files are listed too, so a leftover temporary with a leading dot would be noticed.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({name}))
        << "no temporary left";

    cv::VideoCapture capture(dir.fileStd(name), cv::CAP_FFMPEG);
    ASSERT_TRUE(capture.isOpened()) << name;
    EXPECT_EQ(capture.get(cv::CAP_PROP_FRAME_COUNT), 7) << name;
    EXPECT_NEAR(capture.get(cv::CAP_PROP_FPS), 12.5, 0.01) << name;
    int frames = 0;
    for (cv::Mat frame; capture.read(frame); ++frames) {
      ASSERT_EQ(frame.size(), kSize) << name;
      // Row and column 28 lie well inside the square, which covers 16 to 39, away from the edges
      // that compression smears. Row 50, column 80 is outside it.
      const cv::Vec3b inside = frame.at<cv::Vec3b>(28, 28);
      const cv::Vec3b outside = frame.at<cv::Vec3b>(50, 80);
      EXPECT_LT(distance(outside, kPlain), 20) << name << " frame " << frames;
      if (frames % 2)
        EXPECT_LT(distance(inside, cv::Scalar(0, 0, 255)), 40) << name << " frame " << frames;
      else
        EXPECT_LT(distance(inside, kPlain), 20) << name << " frame " << frames;
    }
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
  const Case cases[] = {
      {dir.file("out.mkv"), kSize, 25, "choose a file name ending in .mp4 or .avi"},
      {dir.file("none/out.avi"), kSize, 25, "the folder " + dir.file("none") + " does not exist"},
      {dir.file("out.avi"), cv::Size(0, 10), 25, "the frame size 0 x 10 is not a picture size"},
      {dir.file("out.mp4"), kSize, 0, "the frame rate 0 is not positive"},
  };
  // One writer serves all the cases: a refused open must leave it closed and ready for another
  // try.
  for (const Case& c : cases) {
    EXPECT_FALSE(writer.open(c.path, c.size, c.fps, &error));
    EXPECT_EQ(error, "could not write the video " + c.path + ": " + c.says);
    EXPECT_FALSE(writer.isOpened());
  }
  // Without an open video, a write is refused rather than ignored.
  EXPECT_FALSE(writer.write(plainFrame(), cv::Mat(), &error));

  ASSERT_TRUE(writer.open(dir.file("out.avi"), kSize, 25, &error)) << error.toStdString();
  EXPECT_FALSE(writer.write(cv::Mat(32, 32, CV_8UC3), cv::Mat(), &error));
  EXPECT_EQ(error, "could not write the video " + dir.file("out.avi") +
                       ": the frame (32 x 32) does not match the video (96 x 64, 8-bit)");
  // The size is right here; what fails is the overlay having three channels, as the blend needs an
  // alpha channel.
  EXPECT_FALSE(writer.write(plainFrame(), cv::Mat(kSize, CV_8UC3), &error));
  EXPECT_TRUE(error.contains("the overlay (96 x 64) does not match")) << error.toStdString();
}

TEST(OverlayVideoTest, AVideoNotClosedLeavesTheEarlierOneAndNoTemporary) {
  TempDir dir;
  const QString path = dir.file("tracked.avi");
  {
    QFile earlier(path);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("an earlier overlay video");
  }
  {
    // The inner scope ends the writer's life without a close, so its destructor has to remove the
    // temporary and leave the path alone.
    OverlayVideoWriter writer;
    QString error;
    ASSERT_TRUE(writer.open(path, kSize, 25, &error)) << error.toStdString();
    ASSERT_TRUE(writer.write(plainFrame(), cv::Mat(), &error)) << error.toStdString();
  }  // an interrupted run: never closed
  QFile kept(path);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  // Comparing the content shows that the earlier file was not replaced, which its mere existence
  // would not.
  EXPECT_EQ(kept.readAll(), QByteArray("an earlier overlay video"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"tracked.avi"}));
}

}  // namespace
