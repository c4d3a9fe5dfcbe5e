/*
 * Writes already compressed JPEG frames into an AVI file, split into RIFF segments so that it can
 * outgrow a single one. The constructor writes a header whose counts and sizes are still zero and
 * opens the first frame list. writeFrame appends chunks and remembers their offsets, and on
 * reaching the limit closes the segment with its indexes and opens the next. finish closes the
 * last segment and goes back to fill in the totals, so the output must be seekable and the file is
 * complete only after finish.
 */
#include "MjpegAvi.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <numeric>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>

namespace {

constexpr std::uint32_t kKeyFrame = 0x10;      // AVIIF_KEYFRAME: every JPEG stands alone
constexpr std::uint32_t kHasIndex = 0x10;      // AVIF_HASINDEX
constexpr std::uint32_t kInterleaved = 0x100;  // AVIF_ISINTERLEAVED
constexpr std::uint32_t kDmlhSize = 248;       // the extended header, padded as common writers do
// Eight bytes of offset, four of index size and four of duration, as writeStandardIndex fills them
// in.
constexpr std::uint32_t kSuperIndexEntry = 16;

// Little-endian fields of a header built in memory before it is written.
class Bytes {
 public:
  void u8(std::uint8_t v) { data_.push_back(static_cast<char>(v)); }
  void u16(std::uint16_t v) {
    u8(v & 0xff);
    u8(v >> 8);
  }
  void u32(std::uint32_t v) {
    u16(v & 0xffff);
    u16(v >> 16);
  }
  void u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v));
    u32(static_cast<std::uint32_t>(v >> 32));
  }
  void tag(const char* fourcc) { data_.append(fourcc, 4); }
  void zeros(std::size_t n) { data_.append(n, '\0'); }
  // Starts a chunk (or a list, with its type): returns where its size goes.
  std::size_t start(const char* fourcc, const char* listType = nullptr) {
    tag(fourcc);
    const std::size_t at = data_.size();
    u32(0);
    if (listType) tag(listType);
    return at;
  }
  // Call it once the chunk's last byte is in, as the size runs to the current end of the buffer.
  // It leaves out the tag and the size field but counts a list's type: a list holding nothing else
  // has size 4.
  void end(std::size_t sizeAt) {
    const auto size = static_cast<std::uint32_t>(data_.size() - sizeAt - 4);
    for (int i = 0; i < 4; ++i) data_[sizeAt + i] = static_cast<char>((size >> (8 * i)) & 0xff);
  }
  std::size_t size() const { return data_.size(); }
  const std::string& data() const { return data_; }

 private:
  std::string data_;
};

// errno is read as it stands, so the calls that open and close the file clear it first; otherwise
// an older, unrelated failure could be named.
std::string systemReason() {
  return errno != 0 ? std::string(std::strerror(errno))
                    : std::string("the file could not be written");
}

}  // namespace

// The stream is borrowed and must outlive the writer. It must also stand at position 0, because
// the offsets noted while the header is built in memory are later used as stream positions.
MjpegAviWriter::MjpegAviWriter(std::ostream& out, cv::Size frameSize, double framesPerSecond,
                               std::uint64_t segmentLimit)
    : out_(out), size_(frameSize), segmentLimit_(segmentLimit) {
  frameRateRatio(framesPerSecond, &rate_, &scale_);
  writeHeader();
}

// out_ is bound to the stream file_ owns, so file_ must be declared before out_ in the class:
// members are initialised in declaration order.
MjpegAviWriter::MjpegAviWriter(const std::string& path, cv::Size frameSize, double framesPerSecond,
                               std::uint64_t segmentLimit)
    : file_(std::make_unique<std::ofstream>()),
      out_(*file_),
      size_(frameSize),
      segmentLimit_(segmentLimit) {
  errno = 0;
  file_->open(path, std::ios::binary | std::ios::trunc);
  if (!file_->is_open()) throw std::runtime_error(systemReason());
  frameRateRatio(framesPerSecond, &rate_, &scale_);
  writeHeader();
}

void MjpegAviWriter::frameRateRatio(double framesPerSecond, std::uint32_t* rate,
                                    std::uint32_t* scale) {
  // The smallest power of ten as denominator that keeps the rate within a thousandth.
  std::uint64_t denominator = 1;
  // For 12.5 the first try is 13/1, off by 0.5; the next is 125/10, which is exact and reduces to
  // 25/2.
  auto numerator = static_cast<std::uint64_t>(std::llround(framesPerSecond));
  while (std::abs(double(numerator) / double(denominator) - framesPerSecond) > 0.001 &&
         denominator < 1000000) {
    denominator *= 10;
    numerator = static_cast<std::uint64_t>(std::llround(framesPerSecond * double(denominator)));
  }
  // A rate of 0 ends up as 1/1, since writeHeader divides by the numerator.
  if (numerator == 0) numerator = 1;
  const std::uint64_t common = std::gcd(numerator, denominator);
  *rate = static_cast<std::uint32_t>(numerator / common);
  *scale = static_cast<std::uint32_t>(denominator / common);
}

std::vector<uchar> MjpegAviWriter::encode(const cv::Mat& bgr, int quality) {
  std::vector<uchar> jpeg;
  if (!cv::imencode(".jpg", bgr, jpeg, {cv::IMWRITE_JPEG_QUALITY, quality}))
    throw std::runtime_error("a frame could not be compressed as JPEG");
  return jpeg;
}

// A failed stream stays failed, so one check after several writes catches a failure in any of
// them.
void MjpegAviWriter::check(const char* what) {
  if (!out_.good()) throw std::runtime_error(std::string(what) + ": " + systemReason());
}

std::uint64_t MjpegAviWriter::position() { return static_cast<std::uint64_t>(out_.tellp()); }

// Overwrites a field already written, then returns to where appending left off, so the next chunk
// still lands at the end.
void MjpegAviWriter::patch32(std::uint64_t at, std::uint32_t value) {
  Bytes bytes;
  bytes.u32(value);
  const std::streampos end = out_.tellp();
  out_.seekp(static_cast<std::streamoff>(at));
  out_.write(bytes.data().data(), 4);
  out_.seekp(end);
}

// The counterpart of Bytes::end for chunks already on the stream. The write position must be at
// the chunk's end when this is called.
void MjpegAviWriter::endChunk(std::uint64_t sizeAt) {
  patch32(sizeAt, static_cast<std::uint32_t>(position() - sizeAt - 4));
}

void MjpegAviWriter::writeHeader() {
  Bytes h;
  riffSizeAt_ = h.start("RIFF", "AVI ");
  const std::size_t hdrl = h.start("LIST", "hdrl");

  const std::size_t avih = h.start("avih");
  // A rate of 25/2 gives 1e6 * 2 / 25 = 80000.
  h.u32(static_cast<std::uint32_t>(std::llround(1e6 * scale_ / rate_)));  // microseconds a frame
  h.u32(0);  // largest data rate, not known ahead
  h.u32(0);  // padding granularity
  h.u32(kHasIndex | kInterleaved);
  avihFramesAt_ = h.size();
  h.u32(0);  // frames in the first segment
  h.u32(0);  // initial frames
  h.u32(1);  // streams
  avihBufferAt_ = h.size();
  h.u32(0);  // suggested buffer size
  h.u32(static_cast<std::uint32_t>(size_.width));
  h.u32(static_cast<std::uint32_t>(size_.height));
  h.zeros(16);
  h.end(avih);

  const std::size_t strl = h.start("LIST", "strl");
  const std::size_t strh = h.start("strh");
  h.tag("vids");
  h.tag("MJPG");
  h.u32(0);  // flags
  h.u16(0);  // priority
  h.u16(0);  // language
  h.u32(0);  // initial frames
  // Players divide the second of these two by the first to get frames per second, so their order
  // matters.
  h.u32(scale_);
  h.u32(rate_);
  h.u32(0);  // start
  strhLengthAt_ = h.size();
  h.u32(0);  // length in frames
  strhBufferAt_ = h.size();
  h.u32(0);           // suggested buffer size
  h.u32(0xffffffff);  // quality: the default
  h.u32(0);           // sample size: frames vary in size
  h.u16(0);
  h.u16(0);
  h.u16(static_cast<std::uint16_t>(size_.width));
  h.u16(static_cast<std::uint16_t>(size_.height));
  h.end(strh);

  const std::size_t strf = h.start("strf");  // BITMAPINFOHEADER
  h.u32(40);
  h.u32(static_cast<std::uint32_t>(size_.width));
  h.u32(static_cast<std::uint32_t>(size_.height));
  h.u16(1);   // planes
  h.u16(24);  // bits a pixel once decoded
  h.tag("MJPG");
  h.u32(static_cast<std::uint32_t>(size_.width * size_.height * 3));
  h.zeros(16);
  h.end(strf);

  // The super index: one entry for each segment's standard index, filled in as segments end.
  const std::size_t indx = h.start("indx");
  h.u16(4);  // longs an entry
  h.u8(0);   // sub-type
  h.u8(0);   // AVI_INDEX_OF_INDEXES
  superIndexAt_ = h.size();
  h.u32(0);  // entries in use
  h.tag("00dc");
  h.zeros(12);
  // Room for every segment's entry is reserved now, because the frames follow the header directly
  // and it cannot grow later. startSegment therefore refuses to go past kMaxSegments.
  h.zeros(std::size_t(kSuperIndexEntry) * kMaxSegments);
  h.end(indx);
  h.end(strl);

  const std::size_t odml = h.start("LIST", "odml");
  const std::size_t dmlh = h.start("dmlh");
  dmlhFramesAt_ = h.size();
  h.zeros(kDmlhSize);
  h.end(dmlh);
  h.end(odml);
  h.end(hdrl);

  out_.write(h.data().data(), static_cast<std::streamsize>(h.size()));
  check("the video header could not be written");
  riffStart_ = 0;
  segments_ = 1;
  openMovi();
}

// moviAt_ marks the list's type tag, 8 bytes into the list, and is the base from which both kinds
// of index count their offsets.
void MjpegAviWriter::openMovi() {
  Bytes list;
  const std::uint64_t at = position();
  list.start("LIST", "movi");
  out_.write(list.data().data(), static_cast<std::streamsize>(list.size()));
  moviSizeAt_ = at + 4;
  moviAt_ = at + 8;
  segmentIndex_.clear();
}

// endSegment must have run before this: the size positions and segmentIndex_ of the earlier
// segment are overwritten here and in openMovi.
void MjpegAviWriter::startSegment() {
  if (segments_ == kMaxSegments)
    throw std::runtime_error("the video is too long for an AVI file: choose .mp4");
  Bytes riff;
  riffStart_ = position();
  riff.start("RIFF", "AVIX");
  out_.write(riff.data().data(), static_cast<std::streamsize>(riff.size()));
  riffSizeAt_ = riffStart_ + 4;
  ++segments_;
  openMovi();
}

void MjpegAviWriter::writeFrame(const std::vector<uchar>& jpeg) {
  if (finished_) throw std::runtime_error("the video is already complete");
  // Chunks are padded to an even length: a JPEG of 1001 bytes takes 8 + 1001 + 1 = 1010. The size
  // field and the index still say 1001.
  const std::uint64_t chunk = 8 + jpeg.size() + (jpeg.size() & 1);
  // A segment takes its first frame whatever its size, so a frame larger than the limit cannot
  // leave an empty segment behind. The indexes are not counted here, so the limit has to leave
  // room for them.
  if (!segmentIndex_.empty() && position() + chunk - riffStart_ > segmentLimit_) {
    endSegment();
    startSegment();
  }
  Bytes header;
  header.tag("00dc");
  header.u32(static_cast<std::uint32_t>(jpeg.size()));
  const std::uint64_t at = position();
  out_.write(header.data().data(), 8);
  out_.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  if (jpeg.size() & 1) out_.put('\0');
  check("a frame could not be written");
  // The frame is recorded only after its write has passed the check, so the indexes never list a
  // chunk that failed. The offset is that of the chunk's header.
  const IndexEntry entry{at, static_cast<std::uint32_t>(jpeg.size())};
  segmentIndex_.push_back(entry);
  if (segments_ == 1) {
    firstSegmentIndex_.push_back(entry);
    ++framesInFirstSegment_;
  }
  largestFrame_ = std::max(largestFrame_, entry.size);
  ++frames_;
}

// The segment's OpenDML standard index, last in its frame list, and its entry in the super
// index.
void MjpegAviWriter::writeStandardIndex() {
  const std::uint64_t at = position();
  const auto entries = static_cast<std::uint32_t>(segmentIndex_.size());
  Bytes ix;
  const std::size_t sizeAt = ix.start("ix00");
  ix.u16(2);  // longs an entry
  ix.u8(0);   // sub-type
  ix.u8(1);   // AVI_INDEX_OF_CHUNKS
  ix.u32(entries);
  ix.tag("00dc");
  ix.u64(moviAt_);  // base of the entries' offsets
  ix.u32(0);
  for (const IndexEntry& e : segmentIndex_) {
    // The first frame's chunk starts 4 bytes after moviAt_, just past the type tag, so its entry
    // here is 12.
    ix.u32(static_cast<std::uint32_t>(e.offset + 8 - moviAt_));  // to the JPEG itself
    ix.u32(e.size);                                              // the top bit clear: a key frame
  }
  ix.end(sizeAt);
  out_.write(ix.data().data(), static_cast<std::streamsize>(ix.size()));

  Bytes entry;
  entry.u64(at);
  entry.u32(static_cast<std::uint32_t>(ix.size()));
  entry.u32(entries);  // duration in frames
  const std::streampos end = out_.tellp();
  // The entries follow the count, the chunk id and three reserved words.
  out_.seekp(static_cast<std::streamoff>(superIndexAt_ + 20 +
                                         std::uint64_t(kSuperIndexEntry) * (segments_ - 1)));
  out_.write(entry.data().data(), static_cast<std::streamsize>(entry.size()));
  out_.seekp(end);
  patch32(superIndexAt_, segments_);
  check("the video index could not be written");
}

// The classic index of the first segment, after its frame list, for readers without OpenDML.
void MjpegAviWriter::writeLegacyIndex() {
  Bytes idx;
  const std::size_t sizeAt = idx.start("idx1");
  for (const IndexEntry& e : firstSegmentIndex_) {
    idx.tag("00dc");
    idx.u32(kKeyFrame);
    // These offsets lead to the chunk header, not the JPEG, so the first frame has 4. moviAt_ must
    // still be the first segment's, which holds because endSegment runs before openMovi moves it.
    idx.u32(static_cast<std::uint32_t>(e.offset - moviAt_));
    idx.u32(e.size);
  }
  idx.end(sizeAt);
  out_.write(idx.data().data(), static_cast<std::streamsize>(idx.size()));
  firstSegmentIndex_.clear();
  firstSegmentIndex_.shrink_to_fit();
}

// The order sets what each size covers: the standard index falls inside the frame list, the
// classic one after that list but inside the RIFF chunk, whose size is therefore filled in last.
void MjpegAviWriter::endSegment() {
  writeStandardIndex();
  endChunk(moviSizeAt_);
  if (segments_ == 1) writeLegacyIndex();
  endChunk(riffSizeAt_);
  check("the video index could not be written");
}

void MjpegAviWriter::finish() {
  if (finished_) return;
  // Set before the work, so a finish that throws is not attempted again: a later call returns
  // quietly and writeFrame refuses further frames.
  finished_ = true;
  endSegment();
  // The largest chunk as read from the file: the JPEG plus its 8-byte header.
  const std::uint32_t buffer = largestFrame_ + 8;
  // This header field counts the first segment alone, while the stream length and the extended
  // header below count the frames of all segments.
  patch32(avihFramesAt_, framesInFirstSegment_);
  patch32(avihBufferAt_, buffer);
  patch32(strhLengthAt_, static_cast<std::uint32_t>(frames_));
  patch32(strhBufferAt_, buffer);
  patch32(dmlhFramesAt_, static_cast<std::uint32_t>(frames_));
  out_.flush();
  check("the video could not be completed");
  // Only a file opened by the path constructor is closed here; a borrowed stream is flushed and
  // left open. Closing can itself fail when the last buffered bytes are written, hence the second
  // test.
  if (file_) {
    errno = 0;
    file_->close();
    if (file_->fail())
      throw std::runtime_error("the video could not be completed: " + systemReason());
  }
}
