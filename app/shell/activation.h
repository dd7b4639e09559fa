// Whether the application shows in the task bar or lives in the tray only. The desktop has no
// such switch for a process, so the policy is recorded (windows and tests read it), and
// "activating" a window means showing it, raising it and giving it the focus.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

namespace vn::app {

class ActivationRecorder {
 public:
  enum class Policy { kAccessory, kRegular };

  Policy policy() const { return policy_; }
  void Set(Policy p) {
    policy_ = p;
    history_.push_back(p);
  }
  // Brings the window to the front with the focus.
  void Activate(QWidget* w) {
    if (w == nullptr) return;
    w->show();
    w->raise();
    w->activateWindow();
  }
  const std::vector<Policy>& history() const { return history_; }

 private:
  Policy policy_ = Policy::kAccessory;
  std::vector<Policy> history_;
};

}  // namespace vn::app
