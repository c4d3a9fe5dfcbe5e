/*
 * Encodes an image to PNG in memory and writes the bytes to a file, either directly or under a
 * temporary name that a file set commits to the target.
 */
#include "AtomicPng.h"

#include <QFile>
#include <QFileInfo>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "AtomicFileSet.h"

// Encoding finishes before the file is opened, so an image that cannot be encoded does not
// truncate a file already at path.
QString pngWriteFailure(const QString& path, const cv::Mat& image) {
  std::vector<uchar> bytes;
  try {
    if (image.empty() || !cv::imencode(".png", image, bytes))
      return QStringLiteral("the image could not be encoded as PNG");
  } catch (const cv::Exception& e) {
    return QString::fromStdString(e.msg);
  }
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return file.errorString();
  const auto size = static_cast<qint64>(bytes.size());
  if (file.write(reinterpret_cast<const char*>(bytes.data()), size) != size)
    return file.errorString();
  return QString();
}

bool writePngAtomically(const QString& path, const cv::Mat& image, QString* why) {
  const QFileInfo target(path);
  AtomicFileSet set(target.absolutePath());
  const QString temporary = set.reserve(target.fileName());
  if (!temporary.isEmpty()) {
    // The failure must reach the set before commit, since the caller's answer and error text both
    // come from the set.
    const QString failure = pngWriteFailure(temporary, image);
    if (!failure.isEmpty()) set.fail(target.fileName(), failure);
  }
  if (set.commit()) return true;
  if (why) *why = set.error();
  return false;
}
