#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>

#include "MjpegAvi.h"
#include "BarColumn.h"
#include "TempDir.h"

namespace {

const cv::Size kSize(96, 64);

// Frame i shows a white bar at column i + 8 on grey, so a frame read back tells its place.
cv::Mat numberedFrame(int i) {
  cv::Mat frame(kSize, CV_8UC3, cv::Scalar(40, 60, 80));
  cv::rectangle(frame, cv::Rect(i % 80 + 8, 4, 4, 56), cv::Scalar(255, 255, 255), cv::FILLED);
  return frame;
}

std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes.at(at + i));
  return v;
}
std::uint64_t le64(const std::string& bytes, std::size_t at) {
  return le32(bytes, at) | (std::uint64_t(le32(bytes, at + 4)) << 32);
}
std::string tag(const std::string& bytes, std::size_t at) { return bytes.substr(at, 4); }

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeVideo(const std::string& path, int frames, std::uint64_t segmentLimit) {
  MjpegAviWriter writer(path, kSize, 12.5, segmentLimit);
  for (int i = 0; i < frames; ++i) writer.writeFrame(MjpegAviWriter::encode(numberedFrame(i), 95));
  writer.finish();
  EXPECT_EQ(writer.frameCount(), std::uint64_t(frames));
}

// Files of many segments (a segment limit of a few frames stands in for the gigabyte that long
// videos pass) read back whole and in order, and a reader that seeks by the index finds frames
// in the later segments; a single segment is the common short video.
TEST(MjpegAviTest, ReadsBackInOrderAcrossSegments) {
  struct Case {
    const char* name;
    int frames;
    std::uint64_t segmentLimit;
  };
  for (const Case& c : {Case{"one segment", 40, MjpegAviWriter::kSegmentLimit},
                        Case{"many segments", 90, 8000}, Case{"a frame a segment", 12, 1}}) {
    TempDir dir;
    const std::string path = dir.fileStd("video.avi");
    writeVideo(path, c.frames, c.segmentLimit);
    cv::VideoCapture capture(path, cv::CAP_FFMPEG);
    ASSERT_TRUE(capture.isOpened()) << c.name;
    EXPECT_EQ(capture.get(cv::CAP_PROP_FRAME_COUNT), c.frames) << c.name;
    EXPECT_NEAR(capture.get(cv::CAP_PROP_FPS), 12.5, 1e-6) << c.name;
    EXPECT_EQ(capture.get(cv::CAP_PROP_FRAME_WIDTH), kSize.width) << c.name;
    EXPECT_EQ(capture.get(cv::CAP_PROP_FRAME_HEIGHT), kSize.height) << c.name;
    int read = 0;
    for (cv::Mat frame; capture.read(frame); ++read)
      ASSERT_NEAR(barColumn(frame), read % 80 + 9.5, 0.5) << c.name << ", frame " << read;
    EXPECT_EQ(read, c.frames) << c.name;
    for (const int at : {c.frames - 2, 3, c.frames / 2}) {
      ASSERT_TRUE(capture.set(cv::CAP_PROP_POS_FRAMES, at)) << c.name;
      cv::Mat frame;
      ASSERT_TRUE(capture.read(frame)) << c.name << ", frame " << at;
      EXPECT_NEAR(barColumn(frame), at % 80 + 9.5, 0.5) << c.name << ", frame " << at;
    }
  }
}

// A video of one segment (up to a gigabyte) also reads with OpenCV's own Motion JPEG reader, which
// knows only the classic index.
TEST(MjpegAviTest, OneSegmentReadsWithTheLibrarysOwnReader) {
  TempDir dir;
  const std::string path = dir.fileStd("video.avi");
  writeVideo(path, 30, MjpegAviWriter::kSegmentLimit);
  cv::VideoCapture capture(path, cv::CAP_OPENCV_MJPEG);
  ASSERT_TRUE(capture.isOpened());
  EXPECT_EQ(capture.get(cv::CAP_PROP_FRAME_COUNT), 30);
  int read = 0;
  for (cv::Mat frame; capture.read(frame); ++read)
    ASSERT_NEAR(barColumn(frame), read % 80 + 9.5, 0.5) << "frame " << read;
  EXPECT_EQ(read, 30);
}

// The structure readers rely on, beyond what a forgiving reader checks: segments that add up to
// the file, a super index that names each segment's standard index, standard index entries that
// point at the frames, the first segment's classic index, and the frame counts in the headers.
TEST(MjpegAviTest, IndexesPointAtEveryFrame) {
  TempDir dir;
  const std::string path = dir.fileStd("video.avi");
  const int frames = 50;
  writeVideo(path, frames, 10000);
  const std::string file = readAll(path);

  std::vector<std::size_t> segments;
  for (std::size_t at = 0; at < file.size(); at += 8 + le32(file, at + 4)) {
    ASSERT_EQ(tag(file, at), "RIFF") << "at " << at;
    EXPECT_EQ(tag(file, at + 8), segments.empty() ? "AVI " : "AVIX");
    segments.push_back(at);
  }
  ASSERT_GE(segments.size(), 3u) << "the limit splits the video";

  const std::size_t indx = file.find("indx");
  ASSERT_NE(indx, std::string::npos);
  ASSERT_EQ(le32(file, indx + 12), segments.size()) << "super index entries in use";
  std::uint64_t indexed = 0;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const std::size_t entry = indx + 8 + 24 + 16 * s;
    const std::uint64_t ix = le64(file, entry);
    ASSERT_EQ(tag(file, ix), "ix00") << "segment " << s;
    EXPECT_GT(ix, segments[s]);
    if (s + 1 < segments.size()) EXPECT_LT(ix, segments[s + 1]);
    EXPECT_EQ(le32(file, entry + 8), 8 + le32(file, ix + 4)) << "segment " << s;
    const std::uint32_t entries = le32(file, ix + 12);
    EXPECT_EQ(le32(file, entry + 12), entries) << "duration of segment " << s;
    const std::uint64_t base = le64(file, ix + 20);
    for (std::uint32_t e = 0; e < entries; ++e) {
      const std::uint64_t data = base + le32(file, ix + 32 + 8 * e);
      const std::uint32_t size = le32(file, ix + 36 + 8 * e);
      ASSERT_EQ(tag(file, data - 8), "00dc") << "segment " << s << " entry " << e;
      ASSERT_EQ(le32(file, data - 4), size);
      ASSERT_EQ(file.substr(data, 2), "\xff\xd8") << "a JPEG starts there";
      const cv::Mat frame = cv::imdecode(
          std::vector<uchar>(file.begin() + data, file.begin() + data + size), cv::IMREAD_COLOR);
      ASSERT_NEAR(barColumn(frame), double(indexed) + 9.5, 0.5) << "frame " << indexed;
      ++indexed;
    }
  }
  EXPECT_EQ(indexed, std::uint64_t(frames));

  const std::size_t idx1 = file.find("idx1");
  ASSERT_NE(idx1, std::string::npos);
  ASSERT_LT(idx1, segments[1]) << "in the first segment";
  const std::size_t movi = file.find("movi");
  const std::uint32_t firstFrames = le32(file, idx1 + 4) / 16;
  EXPECT_EQ(firstFrames, le32(file, file.find("ix00") + 12));
  for (std::uint32_t e = 0; e < firstFrames; ++e)
    ASSERT_EQ(tag(file, movi + le32(file, idx1 + 8 + 16 * e + 8)), "00dc") << "entry " << e;

  EXPECT_EQ(le32(file, file.find("avih") + 8 + 16), firstFrames) << "avih: the first segment";
  EXPECT_EQ(le32(file, file.find("strh") + 8 + 32), std::uint32_t(frames)) << "strh length";
  EXPECT_EQ(le32(file, file.find("dmlh") + 8), std::uint32_t(frames)) << "dmlh";
}

TEST(MjpegAviTest, FrameRatesAsRatios) {
  struct Case {
    double fps;
    std::uint32_t rate, scale;
  };
  for (const Case& c : {Case{25, 25, 1}, Case{12.5, 25, 2}, Case{29.97, 2997, 100},
                        Case{30000.0 / 1001, 2997, 100}, Case{0.5, 1, 2}}) {
    std::uint32_t rate = 0, scale = 0;
    MjpegAviWriter::frameRateRatio(c.fps, &rate, &scale);
    EXPECT_EQ(rate, c.rate) << c.fps;
    EXPECT_EQ(scale, c.scale) << c.fps;
  }
}

// A stream that takes a given number of bytes and then fails, as a full disk does.
class FillingBuffer : public std::streambuf {
 public:
  explicit FillingBuffer(std::size_t room) : room_(room) {}

 protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    if (written_ >= room_) return traits_type::eof();
    ++written_;
    return c;
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    const std::streamsize taken =
        std::min<std::streamsize>(n, static_cast<std::streamsize>(room_ - written_));
    written_ += static_cast<std::size_t>(taken);
    return taken;
  }
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    if (dir == std::ios_base::cur && off == 0) return pos_type(off_type(written_));
    return pos_type(off_type(0));
  }
  pos_type seekpos(pos_type at, std::ios_base::openmode) override { return at; }

 private:
  std::size_t room_;
  std::size_t written_ = 0;
};

// A write that fails throws, at the frame that did not fit or at finish() when the indexes do
// not: a caller never takes an incomplete file for a video.
TEST(MjpegAviTest, AFailedWriteThrows) {
  const std::vector<uchar> jpeg = MjpegAviWriter::encode(numberedFrame(0), 95);
  // The bytes of the header and of that many frames.
  const auto bytesOf = [&jpeg](int frames) {
    std::stringstream out;
    MjpegAviWriter writer(out, kSize, 25);
    for (int i = 0; i < frames; ++i) writer.writeFrame(jpeg);
    return static_cast<std::size_t>(out.tellp());
  };
  {
    FillingBuffer buffer(bytesOf(5) + 10);
    std::ostream out(&buffer);
    MjpegAviWriter writer(out, kSize, 25);
    int written = 0;
    try {
      for (; written < 100; ++written) writer.writeFrame(jpeg);
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::strstr(e.what(), "a frame could not be written"), nullptr) << e.what();
    }
    EXPECT_EQ(written, 5);
  }
  {
    // Room for the header and the frames, not for the index.
    FillingBuffer buffer(bytesOf(3) + 10);
    std::ostream out(&buffer);
    MjpegAviWriter writer(out, kSize, 25);
    for (int i = 0; i < 3; ++i) writer.writeFrame(jpeg);
    EXPECT_THROW(writer.finish(), std::runtime_error);
  }
  {
    FillingBuffer buffer(100);
    std::ostream out(&buffer);
    EXPECT_THROW(MjpegAviWriter(out, kSize, 25), std::runtime_error) << "the header";
  }
}

// A video with more segments than the header has room for is refused, not truncated.
TEST(MjpegAviTest, TooManySegmentsIsAnError) {
  std::stringstream out;
  MjpegAviWriter writer(out, kSize, 25, 1);  // a frame a segment
  const std::vector<uchar> jpeg = MjpegAviWriter::encode(numberedFrame(0), 50);
  for (std::uint32_t i = 0; i < MjpegAviWriter::kMaxSegments; ++i) writer.writeFrame(jpeg);
  try {
    writer.writeFrame(jpeg);
    ADD_FAILURE() << "a segment past the super index was written";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the video is too long for an AVI file: choose .mp4");
  }
}

}  // namespace
