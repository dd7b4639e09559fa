// The application's main window, for now a plain window carrying the product's name; the setup
// and settings windows take its place as they come.
#pragma once

#include <QWidget>

namespace vn::app {

class MainWindow final : public QWidget {
 public:
  explicit MainWindow(QWidget* parent = nullptr);
};

// The brand colour, sRGB 31, 95, 214.
inline constexpr int kBrandRed = 31, kBrandGreen = 95, kBrandBlue = 214;

}  // namespace vn::app
