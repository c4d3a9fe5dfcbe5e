#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

// The picture size each compressed frame of a video announces, read from the video's packets
// without decoding them. A video whose frame size changes part-way (two recordings of different
// sizes joined) cannot be seen as such through the decoding capture: it goes on handing out
// pictures of the first size, which from the change on are repeated or scrambled. The packets
// still say the truth, for the codecs read here: Motion JPEG (the size in each frame's header)
// and H.264 (the size in each sequence parameter set). For other codecs nothing is known and
// nothing is reported.
class FrameSizeWatch {
 public:
  // Opens a second, raw reading of the video (packets only). A video that cannot be read so, or
  // whose codec is not one of the above, is watched for nothing.
  explicit FrameSizeWatch(const QString& videoPath);

  // Reads the packets up to frame number frameNumber (counted from 1 in decoding order, as the
  // frame protocol counts frames) and tells whether any of them announced a size other than the
  // first frame's. The first such frame's number and size are then kept (changedAt, changedTo).
  bool changedBy(int frameNumber);

  int changedAt() const { return changedAt_; }
  cv::Size firstSize() const { return firstSize_; }
  cv::Size changedTo() const { return changedTo_; }
  // Whether the packets of this video tell their size (a known codec).
  bool watching() const { return watching_; }

 private:
  cv::Size sizeOfPacket(const cv::Mat& packet) const;

  std::unique_ptr<cv::VideoCapture> raw_;
  bool watching_ = false;
  bool h264_ = false;
  int packetsRead_ = 0;
  cv::Size firstSize_;
  int changedAt_ = 0;
  cv::Size changedTo_;
};

// The frame size in a JPEG picture's start-of-frame header; empty when there is none.
cv::Size jpegFrameSize(const std::uint8_t* data, std::size_t length);

// The frame size of the last sequence parameter set in an H.264 access unit (Annex B byte
// stream, start codes 00 00 01), cropping applied; empty when it holds none.
cv::Size h264FrameSize(const std::uint8_t* data, std::size_t length);
