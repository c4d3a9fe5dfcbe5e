#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <opencv2/core.hpp>
#include <ostream>
#include <string>
#include <vector>

// Writes Motion JPEG frames, encoded by the caller (so that frames can be compressed on several
// threads), into an AVI file that stays readable past the old format's 1-4 GB limits: the file
// is a chain of RIFF segments of at most about segmentLimit bytes, the first with the classic
// frame index (idx1) that older readers use, every one with an OpenDML standard index (ix00),
// and the header's super index (indx) pointing at each of those.
//
// Errors (a failed write, a video too long for the super index) are thrown as
// std::runtime_error with a sentence; after one the file is incomplete and should be removed.
class MjpegAviWriter {
 public:
  // One RIFF segment's size, past which the next frame starts a new segment: the size common
  // writers use, well under the 32-bit sizes and offsets inside a segment.
  static constexpr std::uint64_t kSegmentLimit = std::uint64_t(1) << 30;
  // Segments the header has room for: a terabyte of video at the default segment size.
  static constexpr std::uint32_t kMaxSegments = 1024;

  // Writes into out, which must be seekable (the headers are completed by finish()).
  MjpegAviWriter(std::ostream& out, cv::Size frameSize, double framesPerSecond,
                 std::uint64_t segmentLimit = kSegmentLimit);
  // Writes into a new file at path.
  MjpegAviWriter(const std::string& path, cv::Size frameSize, double framesPerSecond,
                 std::uint64_t segmentLimit = kSegmentLimit);
  MjpegAviWriter(const MjpegAviWriter&) = delete;
  MjpegAviWriter& operator=(const MjpegAviWriter&) = delete;

  // Appends one frame: a complete JPEG image of the frame size.
  void writeFrame(const std::vector<uchar>& jpeg);
  // Writes the indexes and completes the headers; the file (when this writer opened it) is
  // closed. Nothing can be written after.
  void finish();

  std::uint64_t frameCount() const { return frames_; }

  // The JPEG a frame (8-bit BGR) is stored as.
  static std::vector<uchar> encode(const cv::Mat& bgr, int quality);
  // The frame rate as the integer ratio the header stores (rate / scale).
  static void frameRateRatio(double framesPerSecond, std::uint32_t* rate, std::uint32_t* scale);

 private:
  struct IndexEntry {
    std::uint64_t offset;  // of the chunk's header in the file
    std::uint32_t size;    // of the JPEG
  };
  void writeHeader();
  void openMovi();
  void startSegment();
  void endSegment();
  void writeStandardIndex();
  void writeLegacyIndex();
  std::uint64_t position();
  void patch32(std::uint64_t at, std::uint32_t value);
  void endChunk(std::uint64_t sizeAt);
  void check(const char* what);

  std::unique_ptr<std::ofstream> file_;
  std::ostream& out_;
  cv::Size size_;
  std::uint32_t rate_ = 0;
  std::uint32_t scale_ = 1;
  std::uint64_t segmentLimit_;

  std::uint64_t frames_ = 0;
  std::uint32_t framesInFirstSegment_ = 0;
  std::uint32_t largestFrame_ = 0;
  std::uint32_t segments_ = 0;
  bool finished_ = false;

  // Where the header fields completed by finish() are.
  std::uint64_t avihFramesAt_ = 0;
  std::uint64_t avihBufferAt_ = 0;
  std::uint64_t strhBufferAt_ = 0;
  std::uint64_t strhLengthAt_ = 0;
  std::uint64_t superIndexAt_ = 0;  // nEntriesInUse; the entries follow its chunk id
  std::uint64_t dmlhFramesAt_ = 0;
  // The open segment.
  std::uint64_t riffStart_ = 0;
  std::uint64_t riffSizeAt_ = 0;
  std::uint64_t moviSizeAt_ = 0;
  std::uint64_t moviAt_ = 0;  // of the "movi" tag, the base of idx1 offsets
  std::vector<IndexEntry> segmentIndex_;
  std::vector<IndexEntry> firstSegmentIndex_;
};
