#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Writes a copy of an AVI file cut off half-way through its frames, as a recording that broke
// off: the header, which announces every frame, stays whole; the index at the end is gone, and
// the frames after the cut cannot be read. False when avi is no such file or cutOff cannot be
// written.
inline bool writeCutOffVideo(const QString& avi, const QString& cutOff) {
  QFile in(avi);
  if (!in.open(QIODevice::ReadOnly)) return false;
  const QByteArray whole = in.readAll();
  const qsizetype frames = whole.indexOf("movi");
  const qsizetype index = whole.lastIndexOf("idx1");
  if (frames <= 0 || index <= frames) return false;
  const QByteArray kept = whole.left((frames + index) / 2);
  QFile out(cutOff);
  return out.open(QIODevice::WriteOnly) && out.write(kept) == kept.size();
}
