#include "FrameSizeWatch.h"

#include <QFile>
#include <vector>

namespace {

int fourcc(char a, char b, char c, char d) { return cv::VideoWriter::fourcc(a, b, c, d); }

bool isH264Codec(int code) {
  return code == fourcc('H', '2', '6', '4') || code == fourcc('h', '2', '6', '4') ||
         code == fourcc('a', 'v', 'c', '1') || code == fourcc('X', '2', '6', '4') ||
         code == fourcc('x', '2', '6', '4') || code == fourcc('A', 'V', 'C', '1');
}

// Reads an H.264 parameter set bit by bit, after the emulation prevention bytes are taken out.
class BitReader {
 public:
  explicit BitReader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  bool failed() const { return failed_; }

  unsigned bit() {
    if (position_ >= bytes_.size() * 8) {
      failed_ = true;
      return 0;
    }
    const unsigned value = (bytes_[position_ / 8] >> (7 - position_ % 8)) & 1u;
    ++position_;
    return value;
  }
  unsigned bits(int count) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i) value = (value << 1) | bit();
    return value;
  }
  // Exp-Golomb codes, unsigned and signed.
  unsigned ue() {
    int zeros = 0;
    while (bit() == 0 && !failed_ && zeros < 32) ++zeros;
    if (zeros >= 32) failed_ = true;
    return failed_ ? 0 : (1u << zeros) - 1 + bits(zeros);
  }
  int se() {
    const unsigned code = ue();
    return (code & 1u) ? static_cast<int>((code + 1) / 2) : -static_cast<int>(code / 2);
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
  bool failed_ = false;
};

void skipScalingList(BitReader& in, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size && !in.failed(); ++j) {
    if (next != 0) next = (last + in.se() + 256) % 256;
    last = next == 0 ? last : next;
  }
}

bool hasChromaFormat(unsigned profile) {
  for (unsigned p : {100u, 110u, 122u, 244u, 44u, 83u, 86u, 118u, 128u, 138u, 139u, 134u, 135u})
    if (profile == p) return true;
  return false;
}

void skipPictureOrderCount(BitReader& in) {
  const unsigned type = in.ue();
  if (type == 0) {
    in.ue();
  } else if (type == 1) {
    in.bit();
    in.se();
    in.se();
    const unsigned cycle = in.ue();
    for (unsigned i = 0; i < cycle && i < 256 && !in.failed(); ++i) in.se();
  }
}

// The size a sequence parameter set (its payload after the NAL header byte) describes.
cv::Size sizeOfSequenceParameterSet(BitReader in) {
  const unsigned profile = in.bits(8);
  in.bits(16);  // constraint flags, level
  in.ue();      // its id
  unsigned chromaFormat = 1;
  bool separatePlanes = false;
  if (hasChromaFormat(profile)) {
    chromaFormat = in.ue();
    if (chromaFormat == 3) separatePlanes = in.bit();
    in.ue();  // bit depths
    in.ue();
    in.bit();
    if (in.bit())  // scaling matrices
      for (int i = 0; i < (chromaFormat != 3 ? 8 : 12); ++i)
        if (in.bit()) skipScalingList(in, i < 6 ? 16 : 64);
  }
  in.ue();  // log2 of the largest frame number
  skipPictureOrderCount(in);
  in.ue();   // reference frames
  in.bit();  // gaps allowed
  const unsigned widthInBlocks = in.ue() + 1;
  const unsigned heightInUnits = in.ue() + 1;
  const bool framesOnly = in.bit();
  if (!framesOnly) in.bit();
  in.bit();  // direct 8x8 inference
  unsigned cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
  if (in.bit()) {
    cropLeft = in.ue();
    cropRight = in.ue();
    cropTop = in.ue();
    cropBottom = in.ue();
  }
  if (in.failed()) return {};
  const bool monochrome = chromaFormat == 0 || separatePlanes;
  const unsigned cropUnitX = monochrome || chromaFormat == 3 ? 1 : 2;
  const unsigned cropUnitY = (monochrome || chromaFormat != 1 ? 1 : 2) * (framesOnly ? 1 : 2);
  const long width = static_cast<long>(widthInBlocks) * 16 - (cropLeft + cropRight) * cropUnitX;
  const long height = static_cast<long>(heightInUnits) * 16 * (framesOnly ? 1 : 2) -
                      (cropTop + cropBottom) * cropUnitY;
  if (width <= 0 || height <= 0 || width > 1 << 16 || height > 1 << 16) return {};
  return {static_cast<int>(width), static_cast<int>(height)};
}

// A NAL unit's payload with the emulation prevention bytes (00 00 03) taken out.
std::vector<std::uint8_t> unescaped(const std::uint8_t* data, std::size_t length) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(length);
  int zeros = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (zeros >= 2 && data[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = data[i] == 0 ? zeros + 1 : 0;
    bytes.push_back(data[i]);
  }
  return bytes;
}

}  // namespace

cv::Size jpegFrameSize(const std::uint8_t* data, std::size_t length) {
  if (length < 4 || data[0] != 0xFF || data[1] != 0xD8) return {};
  // Markers with a length follow the start of image, up to the start of frame.
  std::size_t at = 2;
  while (at + 4 <= length) {
    if (data[at] != 0xFF) return {};
    const std::uint8_t marker = data[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    const std::size_t segment = (static_cast<std::size_t>(data[at + 2]) << 8) | data[at + 3];
    const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 &&
                              marker != 0xC8 && marker != 0xCC;
    if (startOfFrame) {
      if (at + 9 > length) return {};
      const int height = (data[at + 5] << 8) | data[at + 6];
      const int width = (data[at + 7] << 8) | data[at + 8];
      return width > 0 && height > 0 ? cv::Size(width, height) : cv::Size();
    }
    if (marker == 0xDA || segment < 2) return {};  // the picture data begins: no frame header
    at += 2 + segment;
  }
  return {};
}

cv::Size h264FrameSize(const std::uint8_t* data, std::size_t length) {
  cv::Size size;
  // NAL units begin after start codes 00 00 01; type 7 is a sequence parameter set.
  for (std::size_t i = 0; i + 3 < length; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const std::size_t begin = i + 3;
    std::size_t end = begin;
    while (end + 2 < length && !(data[end] == 0 && data[end + 1] == 0 &&
                                 (data[end + 2] == 1 || data[end + 2] == 0)))
      ++end;
    if (end + 2 >= length) end = length;
    if (begin < end && (data[begin] & 0x1F) == 7) {
      const cv::Size found =
          sizeOfSequenceParameterSet(BitReader(unescaped(data + begin + 1, end - begin - 1)));
      if (!found.empty()) size = found;
    }
    i = end - 1;
  }
  return size;
}

FrameSizeWatch::FrameSizeWatch(const QString& videoPath) {
  try {
    raw_ = std::make_unique<cv::VideoCapture>(QFile::encodeName(videoPath).toStdString(),
                                              cv::CAP_FFMPEG,
                                              std::vector<int>{cv::CAP_PROP_FORMAT, -1});
    if (!raw_->isOpened()) return;
    // H.264 is told by its codec tag; Motion JPEG by its pictures, which each begin with a JPEG
    // start-of-image marker (no other codec's packets do), whatever tag the container gives.
    h264_ = isH264Codec(static_cast<int>(raw_->get(cv::CAP_PROP_FOURCC)));
    cv::Mat packet;
    if (raw_->read(packet) && !packet.empty() && packet.isContinuous()) {
      packetsRead_ = 1;
      const bool jpeg = packet.total() * packet.elemSize() >= 3 && packet.data[0] == 0xFF &&
                        packet.data[1] == 0xD8 && packet.data[2] == 0xFF;
      watching_ = h264_ || jpeg;
      firstSize_ = sizeOfPacket(packet);
    }
  } catch (const cv::Exception&) {
    watching_ = false;
  }
  if (!watching_) raw_.reset();
}

cv::Size FrameSizeWatch::sizeOfPacket(const cv::Mat& packet) const {
  if (packet.empty() || !packet.isContinuous()) return {};
  const std::size_t length = packet.total() * packet.elemSize();
  return h264_ ? h264FrameSize(packet.data, length) : jpegFrameSize(packet.data, length);
}

bool FrameSizeWatch::changedBy(int frameNumber) {
  cv::Mat packet;
  while (watching_ && changedAt_ == 0 && packetsRead_ < frameNumber) {
    bool read = false;
    try {
      read = raw_->read(packet);
    } catch (const cv::Exception&) {
      read = false;
    }
    if (!read) {
      // The packets ended first (the decoder may still give frames it held): nothing more to see.
      watching_ = false;
      break;
    }
    ++packetsRead_;
    const cv::Size size = sizeOfPacket(packet);
    if (size.empty()) continue;
    if (firstSize_.empty()) firstSize_ = size;
    if (size != firstSize_) {
      changedAt_ = packetsRead_;
      changedTo_ = size;
    }
  }
  return changedAt_ != 0 && changedAt_ <= frameNumber;
}
