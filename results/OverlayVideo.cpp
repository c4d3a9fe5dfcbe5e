/*
 * Encodes blended frames into a hidden temporary file and renames it to the target when the video
 * is finished. A successful open() picks the codec and records the size and both paths; write()
 * checks each picture against that size, blends it and appends it; close() or discard() ends the
 * video. The temporary's path doubles as the cleanup marker: while it is set, discard(), which the
 * destructor also runs, deletes that file.
 */
#include "OverlayVideo.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <opencv2/imgproc.hpp>

#include "TrackingLog.h"

namespace {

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

}  // namespace

OverlayVideoWriter::~OverlayVideoWriter() { discard(); }

bool OverlayVideoWriter::open(const QString& path, cv::Size frameSize, double framesPerSecond,
                              QString* error) {
  // Reopening drops a video that was not closed, so its temporary is not orphaned when the paths
  // are overwritten below.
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
  // Written as a negation so that NaN, which fails every comparison, is refused too.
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
  // Codecs are tried in order of preference; one that returns false and one that throws both lead
  // on to the next.
  for (const QString& codec : codecs) {
    const QByteArray c = codec.toLatin1();
    try {
      if (writer_.open(file, cv::CAP_FFMPEG, cv::VideoWriter::fourcc(c[0], c[1], c[2], c[3]),
                       framesPerSecond, frameSize, true)) {
        // The members change only once an encoder has opened, so temporary_ never names a file
        // this writer did not start.
        size_ = frameSize;
        path_ = path;
        temporary_ = temporary;
        codec_ = codec;
        return true;
      }
    } catch (const cv::Exception& e) {
      qCWarning(lcTracking).noquote() << "codec" << codec << "refused:" << e.what();
    }
  }
  // A refused codec may have left a file behind, and discard() would miss it because temporary_ is
  // not set yet.
  QFile::remove(temporary);
  return refuse(QStringLiteral("no video encoder for %1 files is available").arg(suffix));
}

// Always works on a new image, so the caller's frame stays unchanged even when it is already BGR.
cv::Mat OverlayVideoWriter::blend(const cv::Mat& frame, const cv::Mat& overlayRgba) {
  cv::Mat out;
  if (frame.channels() == 1)
    cv::cvtColor(frame, out, cv::COLOR_GRAY2BGR);
  else if (frame.channels() == 4)
    cv::cvtColor(frame, out, cv::COLOR_BGRA2BGR);
  else
    out = frame.clone();
  if (overlayRgba.empty()) return out;
  // A mismatch throws cv::Exception; write() rules it out beforehand, but direct callers must pass
  // matching images.
  CV_Assert(out.type() == CV_8UC3 && overlayRgba.type() == CV_8UC4 &&
            overlayRgba.size() == out.size());
  for (int y = 0; y < out.rows; ++y) {
    const cv::Vec4b* over = overlayRgba.ptr<cv::Vec4b>(y);
    cv::Vec3b* pixel = out.ptr<cv::Vec3b>(y);
    for (int x = 0; x < out.cols; ++x) {
      // The 127 rounds to the nearest value: frame 100, overlay 200 and alpha 128 give (12700 +
      // 25600 + 127) / 255 = 150. With both at 255 the result is 255, so the cast cannot overflow.
      const int alpha = over[x][3];
      if (alpha == 0) continue;
      // Overlay bytes are red, green, blue; the frame's blue, green, red.
      for (int c = 0; c < 3; ++c)
        pixel[x][c] =
            static_cast<uchar>((pixel[x][c] * (255 - alpha) + over[x][2 - c] * alpha + 127) / 255);
    }
  }
  return out;
}

bool OverlayVideoWriter::write(const cv::Mat& frame, const cv::Mat& overlayRgba, QString* error) {
  auto refuse = [&](const QString& reason) {
    if (error) *error = QStringLiteral("could not write the video %1: %2").arg(path_, reason);
    return false;
  };
  if (!writer_.isOpened()) return refuse(QStringLiteral("the video file is not open"));
  if (frame.size() != size_ || frame.depth() != CV_8U ||
      (frame.channels() != 1 && frame.channels() != 3 && frame.channels() != 4))
    return refuse(QStringLiteral("the frame (%1 x %2) does not match the video (%3 x %4, 8-bit)")
                      .arg(frame.cols)
                      .arg(frame.rows)
                      .arg(size_.width)
                      .arg(size_.height));
  // Together with the frame check above, this guarantees what blend() asserts.
  if (!overlayRgba.empty() && (overlayRgba.size() != size_ || overlayRgba.type() != CV_8UC4))
    return refuse(QStringLiteral("the overlay (%1 x %2) does not match the video (%3 x %4, RGBA)")
                      .arg(overlayRgba.cols)
                      .arg(overlayRgba.rows)
                      .arg(size_.width)
                      .arg(size_.height));
  try {
    writer_.write(blend(frame, overlayRgba));
  } catch (const cv::Exception& e) {
    return refuse(QString::fromStdString(e.msg));
  }
  return true;
}

bool OverlayVideoWriter::close(QString* error) {
  if (!writer_.isOpened()) return true;
  // The encoder must finish and let go of the file before the rename, or the target could appear
  // incomplete.
  writer_.release();
  const QByteArray from = QFile::encodeName(temporary_);
  const QByteArray to = QFile::encodeName(path_);
  if (std::rename(from.constData(), to.constData()) == 0) {
    // With the name cleared, a later discard() has nothing to delete.
    temporary_.clear();
    return true;
  }
  // The message is built before logging and discard(), since either may overwrite errno.
  const QString message = QStringLiteral("could not write the video %1: %2")
                              .arg(path_, QString::fromLocal8Bit(std::strerror(errno)));
  qCWarning(lcTracking).noquote() << message;
  if (error) *error = message;
  discard();
  return false;
}

// Can be called repeatedly: each step is skipped once there is nothing left to release or remove.
void OverlayVideoWriter::discard() {
  if (writer_.isOpened()) writer_.release();
  if (!temporary_.isEmpty()) QFile::remove(temporary_);
  temporary_.clear();
}
