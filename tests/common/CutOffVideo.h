#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstring>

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

// Rewrites the duration a Matroska file announces to share of what it was, as muxers that write a
// wrong duration do: every frame stays readable, but the frame count a reader estimates from the
// duration falls short of them. False when mkv holds no 8-byte duration element.
inline bool understateMatroskaDuration(const QString& mkv, double share) {
  QFile file(mkv);
  if (!file.open(QIODevice::ReadWrite)) return false;
  QByteArray whole = file.readAll();
  // The Duration element: ID 0x4489, size byte 0x88 (8 bytes), a big-endian double.
  const qsizetype at = whole.indexOf(QByteArray("\x44\x89\x88", 3));
  if (at < 0 || at + 11 > whole.size()) return false;
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(whole[at + 3 + 7 - i]);
  double duration = 0;
  std::memcpy(&duration, bytes, sizeof duration);
  duration *= share;
  std::memcpy(bytes, &duration, sizeof duration);
  for (int i = 0; i < 8; ++i) whole[at + 3 + 7 - i] = static_cast<char>(bytes[i]);
  return file.seek(0) && file.write(whole) == whole.size();
}
