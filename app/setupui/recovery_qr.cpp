/*
 * Turns text into a QR symbol, enlarges each module to a block of whole pixels, and shows the
 * image in a widget of fixed size. The constructor encodes once and keeps the result, so painting
 * only draws it. If encoding gives nothing, the widget shrinks to zero and hides.
 */
#include "setupui/recovery_qr.h"

#include <qrencode.h>

#include <QPainter>
#include <QPainterPath>
#include <memory>

namespace vn::app {

std::optional<QImage> RecoveryQRImage(std::string_view text) {
  // Version 0 lets libqrencode pick the smallest symbol that fits. The deleter frees the symbol on
  // every return path.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> qr(
      QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                        QR_ECLEVEL_M),
      QRcode_free);
  if (!qr || qr->width <= 0) return std::nullopt;
  const int n = qr->width, side = n * RecoveryQRCode::kModule;
  QImage img(side, side, QImage::Format_RGB32);
  img.fill(Qt::white);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      // The lowest bit of a module's byte is its colour, 1 for black; the higher bits are flags
      // about its role.
      if ((qr->data[y * n + x] & 1) == 0) continue;
      for (int dy = 0; dy < RecoveryQRCode::kModule; ++dy) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y * RecoveryQRCode::kModule + dy));
        for (int dx = 0; dx < RecoveryQRCode::kModule; ++dx) row[x * RecoveryQRCode::kModule + dx] = qRgb(0, 0, 0);
      }
    }
  }
  return img;
}

RecoveryQRCode::RecoveryQRCode(const std::string& code, QWidget* parent)
    : QWidget(parent), image_(RecoveryQRImage(code)) {
  setObjectName("recoveryQRCode");
  setAccessibleName("QR code of your recovery code");
  if (image_) {
    setFixedSize(kTile, kTile);
  } else {
    setFixedSize(0, 0);
    hide();
  }
}

void RecoveryQRCode::paintEvent(QPaintEvent*) {
  if (!image_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  QPainterPath tile;
  tile.addRoundedRect(QRectF(0, 0, kTile, kTile), 8, 8);
  p.fillPath(tile, Qt::white);
  p.setRenderHint(QPainter::SmoothPixmapTransform, false);
  // A 21-module symbol is 21 × 8 = 168 pixels wide, exactly kSide, so it is drawn one to one.
  p.drawImage(QRect(kMargin, kMargin, kSide, kSide), *image_);
}

}  // namespace vn::app
