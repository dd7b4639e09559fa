// Picture files the tests drop or read: a one-pixel PNG whose header claims another size.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <cstdint>

namespace vn::app::testing {

// A valid one-pixel PNG whose IHDR says `width` × `height` (with the chunk's CRC made to match),
// so a reader must refuse it from the header without decoding.
inline QByteArray PngClaimingSize(uint32_t width, uint32_t height) {
  QImage small(1, 1, QImage::Format_Mono);
  small.fill(1);
  QByteArray png;
  {
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    small.save(&buf, "PNG");
  }
  // IHDR's width and height follow the signature (8), length (4) and type (4); its CRC covers
  // the type and the 13 bytes of data.
  auto put = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; i++) png[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
  };
  put(16, width);
  put(20, height);
  uint32_t crc = 0xffffffffu;
  for (int i = 12; i < 12 + 4 + 13; i++) {
    crc ^= static_cast<uint8_t>(png[i]);
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  put(29, ~crc);
  return png;
}

}  // namespace vn::app::testing
