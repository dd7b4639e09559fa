// The settings window's detail area: the one pane of the current selection, made by a pane
// factory and, for the panes that need a running passwords side, put behind the passwords gate.
// A pane is kept while its plan (kind, identity) stays the same and the thing it shows is found,
// and made anew otherwise, so typed text never carries over from one account or rule to the
// next. Nothing here listens to the models: the window calls Refresh() after their changes.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "model/settings_detail.h"
#include "pwlink/records.h"
#include "ui/passwords/shared_views.h"

class QStackedLayout;
class QVBoxLayout;

namespace vn::app {

class AppModel;
class PasswordsModel;
class Panels;
class Spinner;
class TurnOnPrompt;
class Updater;

// What the window's views read and call.
struct SettingsContext {
  AppModel& app;
  PasswordsModel& passwords;
  std::function<void()> syncNow;  // a sync the user asked for
  std::function<void()> fix;      // carries out the current problem's fix
  // The application's updater (null: none, and the updates section says so) and the user's check
  // for updates (unset: the updater's own).
  Updater* updater = nullptr;
  std::function<void()> check_for_updates;
};

// Shows its content only while this computer is set up, passwords are on for it and the passwords
// side has started; otherwise what stands in the way, with the action that removes it (the empty
// states are the passwords screens' shared EmptyStateView). It keeps no state: Refresh() decides
// again from the models.
class PasswordsGate final : public QWidget {
 public:
  // `content` may be null (nothing to show: an empty area once the way is clear).
  PasswordsGate(SettingsContext ctx, QWidget* content, QWidget* parent = nullptr);
  void Refresh();
  GateState state() const { return state_; }
  QWidget* content() const { return content_; }
  // The view of each state (tests).
  EmptyStateView* setUpFirst() const { return set_up_; }
  TurnOnPrompt* turnOn() const { return turn_on_; }
  QWidget* opening() const { return opening_; }
  EmptyStateView* failed() const { return failed_; }
  QWidget* current() const;

 private:
  SettingsContext ctx_;
  QWidget* content_;
  QStackedLayout* stack_;
  EmptyStateView* set_up_;
  TurnOnPrompt* turn_on_;
  QWidget* opening_;
  EmptyStateView* failed_;
  QWidget* empty_ = nullptr;
  GateState state_ = GateState::kSetUpFirst;
};

// What a pane is given each time the detail area draws: copies of what the selection names, as
// the passwords model finds them at that moment.
struct PaneInput {
  SettingsPane selection = SettingsPane::General();
  std::optional<ConnectorStatus> account;  // an account's page
  std::optional<Rule> rule;                // a rule's editor (the draft for a new rule)
};

// A pane of the detail area. Update() runs on every draw of the area.
class DetailPane : public QWidget {
 public:
  explicit DetailPane(QWidget* parent = nullptr) : QWidget(parent) {}
  virtual void Update(const PaneInput&) {}
};

class PaneFactory {
 public:
  virtual ~PaneFactory() = default;
  // The pane of `plan`; the detail area owns it (and puts it behind the gate when the plan says).
  virtual DetailPane* Make(const DetailPlan& plan, const PaneInput& input, SettingsContext& ctx) = 0;
};

// The panes of the detail area that are not the accounts' or the rules': General, the sources
// overview, the add-source chooser, the Safari, devices and account panes, the own vault, the
// import folder and the activity log; for the panes still to come, one that names its destination.
class PlaceholderPanes final : public PaneFactory {
 public:
  // `panels`: the open panels of the panes that have them (the import folder); null: the
  // application's dialogs.
  explicit PlaceholderPanes(std::shared_ptr<Panels> panels = nullptr) : panels_(std::move(panels)) {}
  DetailPane* Make(const DetailPlan& plan, const PaneInput& input, SettingsContext& ctx) override;

 private:
  std::shared_ptr<Panels> panels_;
};

// The destination's name as a pane's title shows it.
std::string DestinationTitle(const PaneInput& input);

class SettingsDetail final : public QWidget {
 public:
  SettingsDetail(SettingsContext ctx, PaneFactory& factory, QWidget* parent = nullptr);
  // Reads the selection, looks up what it names and shows its pane (kept or made anew).
  void Refresh();
  const DetailPlan& plan() const { return plan_; }
  // The pane shown, or null (nothing found); the gate it is behind, or null.
  DetailPane* pane() const { return pane_; }
  PasswordsGate* gate() const { return gate_; }
  // How many panes were made so far.
  int made() const { return made_; }

 private:
  SettingsContext ctx_;
  PaneFactory& factory_;
  QVBoxLayout* layout_;
  QWidget* shown_ = nullptr;
  DetailPane* pane_ = nullptr;
  PasswordsGate* gate_ = nullptr;
  DetailPlan plan_;
  bool found_ = false;
  bool first_ = true;
  int made_ = 0;
};

}  // namespace vn::app
