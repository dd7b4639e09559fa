// The setup window's content: one page per step of the setup model, switched by its `step` and
// redrawn from its members after every change. The pages hold no logic of the flow: they read
// the model, bind their controls to it and call its operations.
//
// The column has 28 px margins, is 560 px wide and at least 440 px high; its items are 16 px
// apart, and each step but the first ends with its row of buttons at the bottom. The button
// that moves forward is the window's default: Return presses it.
#pragma once

#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "model/problem.h"
#include "setup/setup_model.h"
#include "setupui/photo_input.h"

namespace vn::app {

namespace setupui {

// A step page: its items, its forward button, and how it follows the model.
class StepPage : public QWidget {
 public:
  using QWidget::QWidget;
  virtual void Refresh() = 0;
  QPushButton* forward() const { return forward_; }

 protected:
  QPushButton* forward_ = nullptr;
};

// "1 bookmark", "214 bookmarks".
std::string BookmarkCount(int64_t n);
// The done step's summary for the model's state.
std::string DoneSummary(const SetupModel& setup);

}  // namespace setupui

class SetupView final : public QWidget {
 public:
  static constexpr int kWidth = 560, kMinHeight = 440, kMargin = 28, kSpacing = 16;

  struct Hooks {
    // Carries out an error line's fix (the app model's); unset: nothing.
    std::function<void(Problem::Fix)> perform;
    // Asks for a picture for "Read from Photo…".
    PicturePicker picker = DefaultPicturePicker();
  };

  SetupView(SetupModel& setup, Hooks hooks, QWidget* parent = nullptr);
  ~SetupView() override;

  // Draws the current step now (the model's changes otherwise arrive on the next turn).
  void Refresh();
  setupui::StepPage* page() const { return page_; }
  SetupModel::Step shownStep() const { return shown_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  setupui::StepPage* MakePage(SetupModel::Step step);
  std::string PageKey() const;

  SetupModel& setup_;
  Hooks hooks_;
  QVBoxLayout* column_;
  setupui::StepPage* page_ = nullptr;
  SetupModel::Step shown_ = SetupModel::Step::kWelcome;
  std::string key_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vn::app
