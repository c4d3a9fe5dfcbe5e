#include "OverlayVideo.h"

#include <sched.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "TrackingLog.h"

namespace {

// Threads drawing and compressing frames at most: each holds a frame's buffer and an overlay,
// and beyond four the tracking is the limit (1280 x 720, 50 ants: the same time with 4 as with
// 8, and 162 MB at the peak instead of 181 against 159 before the threads).
constexpr int kMostPreparers = 4;
// Frames buffered beyond one for each preparing thread: enough for the appending thread and the
// caller to go on while the tracker's pace varies.
constexpr std::size_t kExtraBuffers = 2;
// Motion JPEG quality: a picture a little closer to the blended frame than the library's FFmpeg
// encoder gave (PSNR 30.4 against 29.3 dB, bench/OverlayBench), in files of a similar size.
constexpr int kJpegQuality = 90;

// What a drawing, compressing or appending step threw, as the sentence the writer reports; empty
// when it succeeded. The library's own errors give their message without its source location.
QString failureOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const cv::Exception& e) {
    return QString::fromStdString(e.msg);
  } catch (const std::exception& e) {
    return QString::fromLocal8Bit(e.what());
  }
  return QString();
}

// The CPUs this process may run on (taskset and container limits included).
int usableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// A name beside path, hidden, with the same suffix (the container follows it) and unused.
QString temporaryBeside(const QString& path) {
  // For /data/run.mp4 the first candidate is /data/.run.part0.mp4; if that exists, part1 is tried,
  // and so on. Staying in the target's folder lets close() rename the file instead of copying it.
  const QFileInfo target(path);
  for (int attempt = 0;; ++attempt) {
    const QString candidate = target.absolutePath() + QStringLiteral("/.%1.part%2.%3")
                                                          .arg(target.completeBaseName())
                                                          .arg(attempt)
                                                          .arg(target.suffix());
    if (!QFileInfo::exists(candidate)) return candidate;
  }
}

// Whether the eight overlay pixels from pixels on are all fully transparent.
bool transparent8(const cv::Vec4b* pixels) {
  std::uint64_t words[4];
  std::memcpy(words, pixels, sizeof words);
  constexpr std::uint64_t kAlphas = 0xff000000ff000000ull;  // alpha is each pixel's last byte
  return ((words[0] | words[1] | words[2] | words[3]) & kAlphas) == 0;
}

// Overlay bytes are red, green, blue; the frame's blue, green, red. A transparent pixel leaves
// the frame's as it is ((255 v + 127) / 255 is v), so that pixels can be blended without asking.
void blendPixel(const cv::Vec4b& over, cv::Vec3b& pixel) {
  const unsigned alpha = over[3];
  for (int c = 0; c < 3; ++c)
    pixel[c] = static_cast<uchar>((pixel[c] * (255u - alpha) + over[2 - c] * alpha + 127u) / 255u);
}

// Blends the overlay's pixels xBegin to xEnd of a row onto the frame's. Most of an overlay is
// transparent: eight such pixels are passed over at a time.
void blendRun(const cv::Vec4b* over, cv::Vec3b* pixel, int xBegin, int xEnd) {
  int x = xBegin;
  for (; x + 8 <= xEnd; x += 8)
    if (!transparent8(over + x))
      for (int i = x; i < x + 8; ++i) blendPixel(over[i], pixel[i]);
  for (; x < xEnd; ++x)
    if (over[x][3]) blendPixel(over[x], pixel[x]);
}

}  // namespace

OverlayVideoWriter::~OverlayVideoWriter() { discard(); }

bool OverlayVideoWriter::refuse(const QString& reason, QString* error) const {
  if (error) *error = QStringLiteral("could not write the video %1: %2").arg(path_, reason);
  return false;
}

bool OverlayVideoWriter::open(const QString& path, cv::Size frameSize, double framesPerSecond,
                              QString* error) {
  discard();
  auto refuse = [&](const QString& reason) {
    const QString message = QStringLiteral("could not write the video %1: %2").arg(path, reason);
    qCWarning(lcTracking).noquote() << message;
    if (error) *error = message;
    return false;
  };
  if (frameSize.width <= 0 || frameSize.height <= 0)
    return refuse(QStringLiteral("the frame size %1 x %2 is not a picture size")
                      .arg(frameSize.width)
                      .arg(frameSize.height));
  if (!(framesPerSecond > 0.0))
    return refuse(QStringLiteral("the frame rate %1 is not positive").arg(framesPerSecond));

  const QString suffix = QFileInfo(path).suffix().toLower();
  QStringList codecs;
  if (suffix == QLatin1String("avi"))
    codecs = {QStringLiteral("MJPG")};
  else if (suffix == QLatin1String("mp4"))
    codecs = {QStringLiteral("avc1"), QStringLiteral("mp4v")};
  else
    return refuse(QStringLiteral("choose a file name ending in .mp4 or .avi"));

  const QFileInfo folder(QFileInfo(path).absolutePath());
  if (!folder.isDir())
    return refuse(QStringLiteral("the folder %1 does not exist").arg(folder.filePath()));
  if (!folder.isWritable())
    return refuse(QStringLiteral("the folder %1 is not writable").arg(folder.filePath()));

  const QString temporary = temporaryBeside(path);
  const std::string file = QFile::encodeName(temporary).toStdString();
  const auto opened = [&](const QString& codec) {
    size_ = frameSize;
    path_ = path;
    temporary_ = temporary;
    codec_ = codec;
    opened_ = true;
    startEncoding();
    return true;
  };
  if (suffix == QLatin1String("avi")) {
    try {
      avi_ = std::make_unique<MjpegAviWriter>(file, frameSize, framesPerSecond);
      return opened(QStringLiteral("MJPG"));
    } catch (const std::exception& e) {
      avi_.reset();
      QFile::remove(temporary);
      return refuse(QString::fromLocal8Bit(e.what()));
    }
  }
  for (const QString& codec : codecs) {
    const QByteArray c = codec.toLatin1();
    try {
      if (writer_.open(file, cv::CAP_FFMPEG, cv::VideoWriter::fourcc(c[0], c[1], c[2], c[3]),
                       framesPerSecond, frameSize, true))
        return opened(codec);
    } catch (const cv::Exception& e) {
      qCWarning(lcTracking).noquote() << "codec" << codec << "refused:" << e.what();
    }
  }
  QFile::remove(temporary);
  return refuse(QStringLiteral("no video encoder for %1 files is available").arg(suffix));
}

cv::Mat OverlayVideoWriter::blend(const cv::Mat& frame, const cv::Mat& overlayRgba) {
  cv::Mat out;
  blendInto(frame, overlayRgba, out);
  return out;
}

void OverlayVideoWriter::blendInto(const cv::Mat& frame, const cv::Mat& overlayRgba, cv::Mat& out,
                                   const OverlayFootprint* footprint) {
  if (frame.data != out.data) {
    if (frame.channels() == 1)
      cv::cvtColor(frame, out, cv::COLOR_GRAY2BGR);
    else if (frame.channels() == 4)
      cv::cvtColor(frame, out, cv::COLOR_BGRA2BGR);
    else
      frame.copyTo(out);
  }
  if (overlayRgba.empty()) return;
  CV_Assert(out.type() == CV_8UC3 && overlayRgba.type() == CV_8UC4 &&
            overlayRgba.size() == out.size());
  const auto run = [&](int y, int xBegin, int xEnd) {
    blendRun(overlayRgba.ptr<cv::Vec4b>(y), out.ptr<cv::Vec3b>(y), xBegin, xEnd);
  };
  if (footprint && footprint->size() == out.size())
    footprint->forEachRun(run);
  else
    for (int y = 0; y < out.rows; ++y) run(y, 0, out.cols);
}

bool OverlayVideoWriter::checkFrame(const cv::Mat& frame, QString* error) const {
  if (!opened_) return refuse(QStringLiteral("the video file is not open"), error);
  if (frame.size() != size_ || frame.depth() != CV_8U ||
      (frame.channels() != 1 && frame.channels() != 3 && frame.channels() != 4))
    return refuse(QStringLiteral("the frame (%1 x %2) does not match the video (%3 x %4, 8-bit)")
                      .arg(frame.cols)
                      .arg(frame.rows)
                      .arg(size_.width)
                      .arg(size_.height),
                  error);
  return true;
}

bool OverlayVideoWriter::write(const cv::Mat& frame, const cv::Mat& overlayRgba, QString* error) {
  if (!checkFrame(frame, error)) return false;
  if (!overlayRgba.empty() && (overlayRgba.size() != size_ || overlayRgba.type() != CV_8UC4))
    return refuse(QStringLiteral("the overlay (%1 x %2) does not match the video (%3 x %4, RGBA)")
                      .arg(overlayRgba.cols)
                      .arg(overlayRgba.rows)
                      .arg(size_.width)
                      .arg(size_.height),
                  error);
  return queue(frame, overlayRgba, OverlaySnapshot(), false, error);
}

bool OverlayVideoWriter::write(const cv::Mat& frame, OverlaySnapshot tracks, QString* error) {
  if (!checkFrame(frame, error)) return false;
  if (tracks.size() != size_)
    return refuse(QStringLiteral("the overlay (%1 x %2) does not match the video (%3 x %4, RGBA)")
                      .arg(tracks.size().width)
                      .arg(tracks.size().height)
                      .arg(size_.width)
                      .arg(size_.height),
                  error);
  return queue(frame, cv::Mat(), std::move(tracks), true, error);
}

void OverlayVideoWriter::drawOverlays(std::vector<Model> models, const OverlaySettings& settings) {
  // The encoder reads these only for frames queued after this call.
  const std::lock_guard<std::mutex> lock(mutex_);
  models_ = std::move(models);
  settings_ = settings;
}

bool OverlayVideoWriter::queue(const cv::Mat& frame, const cv::Mat& overlayRgba,
                               OverlaySnapshot tracks, bool toDraw, QString* error) {
  Pending pending;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    returned_.wait(lock, [this] { return !spare_.empty() || !failure_.isEmpty(); });
    if (!failure_.isEmpty()) return refuse(failure_, error);
    pending.frame = std::move(spare_.back());
    spare_.pop_back();
  }
  pending.tracks = std::move(tracks);
  pending.toDraw = toDraw;
  QString failure;
  try {
    // The caller's frame is its own again once this returns: a snapshot's frame is copied.
    blendInto(frame, overlayRgba, pending.frame);
  } catch (const cv::Exception& e) {
    failure = QString::fromStdString(e.msg);
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (failure.isEmpty()) {
      pending.sequence = written_++;
      queued_.push_back(std::move(pending));
    } else
      spare_.push_back(std::move(pending.frame));
  }
  queuedChanged_.notify_one();
  return failure.isEmpty() ? true : refuse(failure, error);
}

bool OverlayVideoWriter::finish(QString* error) {
  std::unique_lock<std::mutex> lock(mutex_);
  returned_.wait(lock, [this] { return appended_ == written_ && !appending_; });
  return failure_.isEmpty() ? true : refuse(failure_, error);
}

void OverlayVideoWriter::setEncoder(std::function<void(const cv::Mat&)> encode) {
  const std::lock_guard<std::mutex> lock(mutex_);
  encode_ = std::move(encode);
}

void OverlayVideoWriter::startEncoding() {
  stopEncoding();
  const int preparers = std::min(usableCpus(), kMostPreparers);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
    discarding_ = false;
    failure_.clear();
    queued_.clear();
    prepared_.clear();
    written_ = appended_ = 0;
    spare_.assign(std::size_t(preparers) + kExtraBuffers, cv::Mat());
  }
  for (int i = 0; i < preparers; ++i)
    preparers_.emplace_back(&OverlayVideoWriter::runPreparing, this);
  appender_ = std::thread(&OverlayVideoWriter::runAppending, this);
}

void OverlayVideoWriter::notifyAll() {
  queuedChanged_.notify_all();
  preparedChanged_.notify_all();
  returned_.notify_all();
}

// Ends the threads once they have passed on what is queued (discard() has them pass the frames
// through undone when they are not wanted).
void OverlayVideoWriter::stopEncoding() {
  if (!appender_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  notifyAll();
  for (std::thread& preparer : preparers_) preparer.join();
  preparers_.clear();
  appender_.join();
}

// Drawing a snapshot's overlay onto its frame and compressing it, on one of several threads,
// each taking the oldest frame queued. After a failure the frames still pass through, undone,
// so that their buffers come back and the appending thread sees every sequence number.
void OverlayVideoWriter::runPreparing() {
  cv::Mat overlay;             // this thread's overlay of a snapshot, reused
  OverlayFootprint footprint;  // what was drawn into it last
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    queuedChanged_.wait(lock, [&] { return !queued_.empty() || stopping_; });
    if (queued_.empty()) return;
    Pending pending = std::move(queued_.front());
    queued_.pop_front();
    const bool wanted = failure_.isEmpty() && !discarding_;
    const bool compress = avi_ && !encode_;
    lock.unlock();
    const QString failure =
        wanted ? failureOf([&] { prepare(pending, overlay, footprint, compress); }) : QString();
    lock.lock();
    if (!failure.isEmpty() && failure_.isEmpty()) failure_ = failure;
    const std::uint64_t sequence = pending.sequence;
    prepared_.emplace(sequence, std::move(pending));
    // Later frames wait until the appending thread comes to them.
    if (sequence == appended_) preparedChanged_.notify_one();
  }
}

// Appending the prepared frames to the file, one thread, strictly in the order written.
void OverlayVideoWriter::runAppending() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    preparedChanged_.wait(lock, [&] {
      return prepared_.count(appended_) != 0 || (stopping_ && appended_ == written_);
    });
    const auto next = prepared_.find(appended_);
    if (next == prepared_.end()) return;
    Pending pending = std::move(next->second);
    prepared_.erase(next);
    ++appended_;
    appending_ = true;
    const bool wanted = failure_.isEmpty() && !discarding_;
    lock.unlock();
    const QString failure = wanted ? failureOf([&] { append(pending); }) : QString();
    lock.lock();
    if (!failure.isEmpty() && failure_.isEmpty()) failure_ = failure;
    spare_.push_back(std::move(pending.frame));
    appending_ = false;
    returned_.notify_all();
  }
}

// models_, settings_ and encode_ change only while no frame is queued.
void OverlayVideoWriter::prepare(Pending& pending, cv::Mat& overlay, OverlayFootprint& footprint,
                                 bool compress) {
  if (pending.toDraw) {
    try {
      pending.tracks.drawInto(overlay, models_, settings_, &footprint);
    } catch (...) {
      // A drawing cut short leaves pixels beyond the footprint: the next one starts afresh.
      footprint = OverlayFootprint();
      throw;
    }
    pending.tracks = OverlaySnapshot();
    blendInto(pending.frame, overlay, pending.frame, &footprint);
  }
  if (compress) pending.jpeg = MjpegAviWriter::encode(pending.frame, kJpegQuality);
}

void OverlayVideoWriter::append(Pending& pending) {
  if (encode_)
    encode_(pending.frame);
  else if (avi_)
    avi_->writeFrame(pending.jpeg);
  else
    writer_.write(pending.frame);
  pending.jpeg.clear();
}

bool OverlayVideoWriter::close(QString* error) {
  if (!opened_) return true;
  QString failure;
  if (!finish(&failure)) {
    qCWarning(lcTracking).noquote() << failure;
    if (error) *error = failure;
    discard();
    return false;
  }
  stopEncoding();
  try {
    closeFile();
  } catch (const std::exception& e) {
    const QString message = QStringLiteral("could not write the video %1: %2")
                                .arg(path_, QString::fromLocal8Bit(e.what()));
    qCWarning(lcTracking).noquote() << message;
    if (error) *error = message;
    discard();
    return false;
  }
  const QByteArray from = QFile::encodeName(temporary_);
  const QByteArray to = QFile::encodeName(path_);
  if (std::rename(from.constData(), to.constData()) == 0) {
    temporary_.clear();
    return true;
  }
  const QString message = QStringLiteral("could not write the video %1: %2")
                              .arg(path_, QString::fromLocal8Bit(std::strerror(errno)));
  qCWarning(lcTracking).noquote() << message;
  if (error) *error = message;
  discard();
  return false;
}

// Completes the file's indexes and headers and closes it.
void OverlayVideoWriter::closeFile() {
  opened_ = false;
  if (avi_) {
    std::unique_ptr<MjpegAviWriter> avi = std::move(avi_);
    avi->finish();
  }
  if (writer_.isOpened()) writer_.release();
}

void OverlayVideoWriter::discard() {
  {
    // Frames not yet in the file are not wanted.
    const std::lock_guard<std::mutex> lock(mutex_);
    discarding_ = true;
  }
  notifyAll();
  stopEncoding();
  opened_ = false;
  avi_.reset();
  if (writer_.isOpened()) writer_.release();
  if (!temporary_.isEmpty()) QFile::remove(temporary_);
  temporary_.clear();
}
