#pragma once
// PNG files written byte by byte, for the image kinds cv::imwrite cannot produce (grey with alpha,
// sizes that announce more than they hold).
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>
#include <cstdint>

// A PNG of the given size and colour type (4: grey + alpha, 6: colour + alpha) whose image data
// is `raw`, each row starting with its filter byte. Depth 8, no interlace.
inline bool writeRawPng(const QString& path, std::uint32_t width, std::uint32_t height,
                        char colourType, const QByteArray& raw) {
  auto crc32 = [](const QByteArray& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char byte : bytes) {
      crc ^= static_cast<std::uint8_t>(byte);
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  };
  auto bigEndian = [](std::uint32_t value) {
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
  };
  auto chunk = [&](const char* type, const QByteArray& data) {
    const QByteArray body = QByteArray(type) + data;
    return bigEndian(static_cast<std::uint32_t>(data.size())) + body + bigEndian(crc32(body));
  };
  QByteArray header = bigEndian(width) + bigEndian(height);
  header += '\x08';  // depth 8
  header += colourType;
  header += QByteArray("\x00\x00\x00", 3);  // no interlace
  // qCompress puts the length in front of a plain zlib stream, which is what IDAT holds.
  const QByteArray zlib = qCompress(raw).mid(4);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(QByteArray("\x89PNG\r\n\x1a\n", 8));
  file.write(chunk("IHDR", header));
  file.write(chunk("IDAT", zlib));
  file.write(chunk("IEND", QByteArray()));
  return file.error() == QFileDevice::NoError;
}
