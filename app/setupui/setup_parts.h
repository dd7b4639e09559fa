// The small pieces the setup window's steps share beside the brand views (brand/brand.h): the
// step heading, a button that shows progress, and the privacy summary of the welcome step.
#pragma once

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "brand/brand.h"
#include "brand/icons.h"

namespace vn::app::setupui {

// The shared palette and pieces (brand/brand.h; the brand colour is brand::Blue()).
using ::vn::app::PlainLabel;
using ::vn::app::SecondaryLabel;
using ::vn::app::SetPointSize;
using ::vn::app::Tile;
using ::vn::app::brand::Orange;
using ::vn::app::brand::Quaternary;
using ::vn::app::brand::Secondary;

// The heading of a step: the symbol on a 44 × 44 brand tile, the title and the subtitle.
class StepHeader final : public QWidget {
 public:
  StepHeader(const std::string& symbol, const std::string& title, const std::string& subtitle,
             QWidget* parent = nullptr);
  QLabel* title() const { return title_; }

 private:
  QLabel* title_;
};

// A push button that shows the brand's spinner before its title while busy. Never an
// auto-default button: the setup window answers Return itself.
class BusyButton final : public QPushButton {
 public:
  explicit BusyButton(const std::string& title, QWidget* parent = nullptr);
  void setBusy(bool busy);
  bool busy() const { return busy_; }
  void setTitle(const std::string& title);

 private:
  Spinner* spinner_;
  bool busy_ = false;
};

// A plain push button of the setup window.
QPushButton* Button(const std::string& title, QWidget* parent = nullptr);

// "Vantrel only does what you allow:" and the three promises.
class PermissionsSummary final : public Tile {
 public:
  explicit PermissionsSummary(QWidget* parent = nullptr);
};

}  // namespace vn::app::setupui
