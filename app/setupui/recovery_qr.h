// The recovery code as a QR image: level M, the text's UTF-8 bytes in 8-bit mode, each module
// 8 × 8 pixels; and the view that shows it crisp (no smoothing) at 168 × 168 on a white rounded
// tile of 184 × 184.
#pragma once

#include <QImage>
#include <QWidget>
#include <optional>
#include <string>
#include <string_view>

namespace vn::app {

// The QR image of the text, or nothing when none can be made (too long for a QR code).
std::optional<QImage> RecoveryQRImage(std::string_view text);

class RecoveryQRCode final : public QWidget {
 public:
  static constexpr int kSide = 168, kMargin = 8, kTile = kSide + 2 * kMargin, kModule = 8;
  explicit RecoveryQRCode(const std::string& code, QWidget* parent = nullptr);
  bool hasImage() const { return image_.has_value(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::optional<QImage> image_;
};

}  // namespace vn::app
