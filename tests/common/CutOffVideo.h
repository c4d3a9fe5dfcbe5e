#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstring>
#include <vector>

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

// Rewrites the duration a Matroska file announces to share times what it was, as muxers that write
// a wrong duration do: every frame stays readable, but the frame count a reader estimates from the
// duration no longer fits them. False when mkv holds no 8-byte duration element.
inline bool scaleMatroskaDuration(const QString& mkv, double share) {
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

namespace matroska {

// The length of the variable-size integer starting with byte first (1 to 8), 0 when invalid.
inline int vintLength(unsigned char first) {
  for (int length = 1; length <= 8; ++length)
    if (first & (0x80 >> (length - 1))) return length;
  return 0;
}

inline quint64 readUnsigned(const QByteArray& bytes, qsizetype at, int length, bool dropMarker) {
  quint64 value = static_cast<unsigned char>(bytes[at]);
  if (dropMarker) value &= 0xFFu >> length;
  for (int i = 1; i < length; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

}  // namespace matroska

// Gives the frames of a Matroska file written by the video library new presentation times
// (timesMs[k] for the k-th frame, ascending, each within 32 s of its cluster's start), as a
// camera of variable frame rate records them; the pictures and the duration stay. False when the
// file is not laid out as expected or there are not as many times as frames.
inline bool retimeMatroskaFrames(const QString& mkv, const std::vector<int>& timesMs) {
  QFile file(mkv);
  if (!file.open(QIODevice::ReadWrite)) return false;
  QByteArray bytes = file.readAll();
  const qsizetype segment = bytes.indexOf(QByteArray("\x18\x53\x80\x67", 4));
  if (segment < 0) return false;
  std::size_t frame = 0;
  qint64 clusterTime = 0;
  // Walks the segment's children, stepping into clusters, whose blocks carry the times.
  qsizetype at = segment + 4 + matroska::vintLength(static_cast<unsigned char>(bytes[segment + 4]));
  while (at + 2 < bytes.size()) {
    const int idLength = matroska::vintLength(static_cast<unsigned char>(bytes[at]));
    const int sizeLength = matroska::vintLength(static_cast<unsigned char>(bytes[at + idLength]));
    if (idLength == 0 || sizeLength == 0) return false;
    const quint64 id = matroska::readUnsigned(bytes, at, idLength, false);
    const quint64 size = matroska::readUnsigned(bytes, at + idLength, sizeLength, true);
    const qsizetype data = at + idLength + sizeLength;
    if (id == 0x1F43B675) {  // a cluster: its children follow
      at = data;
      continue;
    }
    if (id == 0xE7) clusterTime = static_cast<qint64>(matroska::readUnsigned(bytes, data, static_cast<int>(size), false));
    if (id == 0xA3) {  // a simple block: track number, then a 16-bit time relative to the cluster
      if (frame >= timesMs.size()) return false;
      const qsizetype time = data + matroska::vintLength(static_cast<unsigned char>(bytes[data]));
      const qint64 relative = timesMs[frame++] - clusterTime;
      if (relative < -32768 || relative > 32767) return false;
      bytes[time] = static_cast<char>((relative >> 8) & 0xFF);
      bytes[time + 1] = static_cast<char>(relative & 0xFF);
    }
    at = data + static_cast<qsizetype>(size);
  }
  return frame == timesMs.size() && file.seek(0) && file.write(bytes) == bytes.size();
}
