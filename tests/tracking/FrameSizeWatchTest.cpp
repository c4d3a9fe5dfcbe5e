// Videos whose frame size changes part-way: the packets tell where, for the codecs whose frame
// headers carry the size, while the decoding capture goes on at the first size.
#include <gtest/gtest.h>

#include <QFile>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "FrameSizeWatch.h"
#include "TempDir.h"

namespace {

cv::Mat pictureOfSize(cv::Size size, int i) {
  cv::Mat frame(size, CV_8UC3, cv::Scalar(90, 100, 110));
  cv::rectangle(frame, cv::Rect(4 + 3 * i, 8, 10, 10), cv::Scalar(255, 255, 255), cv::FILLED);
  return frame;
}

// Writes frames of each size in turn, `count` of each, as one file: a raw stream of JPEG pictures
// or of H.264 (each part encoded on its own and the byte streams joined, as tools that join
// recordings without re-encoding do), or a container of one size only.
bool writeVideo(const TempDir& dir, const QString& name, int fourcc,
                const std::vector<cv::Size>& sizes, int count) {
  QByteArray joined;
  for (std::size_t part = 0; part < sizes.size(); ++part) {
    const QString partName = dir.file(QString("part%1-%2").arg(part).arg(name));
    if (fourcc == cv::VideoWriter::fourcc('M', 'J', 'P', 'G') && name.endsWith(".mjpeg")) {
      std::vector<uchar> jpeg;
      for (int i = 0; i < count; ++i) {
        cv::imencode(".jpg", pictureOfSize(sizes[part], i), jpeg);
        joined.append(reinterpret_cast<const char*>(jpeg.data()), static_cast<int>(jpeg.size()));
      }
      continue;
    }
    {
      cv::VideoWriter writer(QFile::encodeName(partName).toStdString(), fourcc, 25, sizes[part]);
      if (!writer.isOpened()) return false;
      for (int i = 0; i < count; ++i) writer.write(pictureOfSize(sizes[part], i));
    }
    QFile partFile(partName);
    if (!partFile.open(QIODevice::ReadOnly)) return false;
    joined.append(partFile.readAll());
  }
  QFile out(dir.file(name));
  return out.open(QIODevice::WriteOnly) && out.write(joined) == joined.size();
}

}  // namespace

TEST(FrameSizeWatchTest, FindsTheFrameWhereTheSizeChanges) {
  TempDir dir;
  const int mjpg = cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
  const int h264 = cv::VideoWriter::fourcc('a', 'v', 'c', '1');
  const cv::Size small(160, 120), large(320, 240);
  const struct {
    const char* what;
    QString name;
    int fourcc;
    std::vector<cv::Size> sizes;
    bool watching;
    int changedAt;  // 0: never
    cv::Size changedTo;
  } cases[] = {
      {"JPEG stream growing", "grow.mjpeg", mjpg, {small, large}, true, 11, large},
      {"JPEG stream shrinking", "shrink.mjpeg", mjpg, {large, small}, true, 11, small},
      {"H.264 stream growing", "grow.h264", h264, {small, large}, true, 11, large},
      {"JPEG container of one size", "one.avi", mjpg, {large}, true, 0, {}},
      {"H.264 stream of one size", "one.h264", h264, {small, small}, true, 0, {}},
      // A codec whose size is not read from its packets: nothing is claimed either way.
      {"lossless codec", "lossless.avi", cv::VideoWriter::fourcc('F', 'F', 'V', '1'), {large},
       false, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(writeVideo(dir, c.name, c.fourcc, c.sizes, 10));
    FrameSizeWatch watch(dir.file(c.name));
    EXPECT_EQ(watch.watching(), c.watching);
    // Asked frame by frame, as the frame cycle asks, the change shows at its frame, not before.
    int firstChanged = 0;
    for (int frame = 1; frame <= 10 * static_cast<int>(c.sizes.size()) + 2; ++frame)
      if (watch.changedBy(frame) && firstChanged == 0) firstChanged = frame;
    EXPECT_EQ(firstChanged, c.changedAt);
    EXPECT_EQ(watch.changedAt(), c.changedAt);
    if (c.changedAt > 0) {
      EXPECT_EQ(watch.firstSize(), c.sizes.front());
      EXPECT_EQ(watch.changedTo(), c.changedTo);
    }
  }
}

TEST(FrameSizeWatchTest, ReadsSizesFromFrameHeadersOnly) {
  std::vector<uchar> jpeg;
  cv::imencode(".jpg", pictureOfSize({96, 48}, 0), jpeg);
  EXPECT_EQ(jpegFrameSize(jpeg.data(), jpeg.size()), cv::Size(96, 48));
  // Cut before the frame header, or not a JPEG at all: no size, and no reading past the end.
  EXPECT_TRUE(jpegFrameSize(jpeg.data(), 20).empty());
  const std::uint8_t noise[] = {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFF, 0x00};
  EXPECT_TRUE(jpegFrameSize(noise, sizeof noise).empty());
  const std::uint8_t truncatedSps[] = {0, 0, 1, 0x67, 0x64};
  EXPECT_TRUE(h264FrameSize(truncatedSps, sizeof truncatedSps).empty());
}
