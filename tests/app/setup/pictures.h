// Pictures the setup flow's tests read back: Qt-drawn grids of numbered words and QR codes drawn
// from libqrencode.
#pragma once

#include <qrencode.h>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <memory>
#include <string>
#include <vector>

namespace vn::app::testing {

// 24 numbered words in four columns, numbered across the rows as the words step shows them, or
// (down) down each column in turn, as a printed sheet may have them.
inline QImage WordGrid(const std::vector<std::string>& words, int columns = 4, bool down = false, int pixels = 34) {
  const int rows = static_cast<int>((words.size() + columns - 1) / columns);
  const int cell = pixels * 10, line = pixels * 2;
  QImage img(120 + columns * cell, 180 + line * rows, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  QFont f("DejaVu Sans");
  f.setPixelSize(pixels);
  p.setFont(f);
  p.setPen(Qt::black);
  for (size_t i = 0; i < words.size(); i++) {
    const int n = static_cast<int>(i);
    const int row = down ? n % rows : n / columns, col = down ? n / rows : n % columns;
    p.drawText(60 + col * cell, 120 + row * line, QString("%1. %2").arg(i + 1).arg(QString::fromStdString(words[i])));
  }
  return img;
}

inline QImage QRPicture(const std::string& payload, int module = 8) {
  std::unique_ptr<QRcode, decltype(&QRcode_free)> qr(
      QRcode_encodeData(static_cast<int>(payload.size()), reinterpret_cast<const unsigned char*>(payload.data()), 0,
                        QR_ECLEVEL_M),
      QRcode_free);
  const int n = qr->width, side = (n + 8) * module;
  QImage img(side, side, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  for (int y = 0; y < n; y++)
    for (int x = 0; x < n; x++)
      if (qr->data[y * n + x] & 1) p.fillRect((x + 4) * module, (y + 4) * module, module, module, Qt::black);
  return img;
}

}  // namespace vn::app::testing
