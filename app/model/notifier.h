// The one gateway to the desktop's notifications. A notification is an identifier, a title and
// a body, delivered at once; a later one with the same identifier takes the place of the
// earlier. Identifiers are a kind prefix and a key: "approve-", "unlock-", "fail-", "blocked-"
// with a rule identifier, "update-" with a version. Removing the passwords notifications keeps
// those that begin "update-".
//
// Every member is called on the main thread and returns at once: nothing waits for the
// notification service, and nothing reports an error to the caller. A notification that cannot
// be shown is logged ("not notified: " and the identifier, private) and dropped.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "runtime/logger.h"

namespace vn::app {

class Notifier {
 public:
  virtual ~Notifier() = default;

  // Whether this session has a notification service at all.
  virtual bool Available() const = 0;
  // Asks the service once whether notifications may be shown; its answer arrives later. Until
  // it has arrived, and when it says no, every post is only logged.
  virtual void RequestAuthorization() = 0;
  virtual void Post(const std::string& id, const std::string& title, const std::string& body) = 0;
  // Removes this application's delivered notifications whose identifier does not begin with
  // "update-" (case-sensitive).
  virtual void RemovePasswordsNotifications() = 0;

  // The process's notifier: the one the application installed, else one that only logs.
  static Notifier& Shared();
  static void SetShared(std::shared_ptr<Notifier> n);

  // The prefix of the notifications that are not the passwords side's.
  static constexpr std::string_view kUpdatePrefix = "update-";
  static bool IsPasswordsNotification(std::string_view id) { return !id.starts_with(kUpdatePrefix); }
};

// No notification service: every post is logged and dropped.
class LogOnlyNotifier final : public Notifier {
 public:
  explicit LogOnlyNotifier(Logger log) : log_(std::move(log)) {}
  bool Available() const override { return false; }
  void RequestAuthorization() override {}
  void Post(const std::string& id, const std::string&, const std::string&) override {
    log_.Notice(LogCategory::kNotifications, "not notified: {}", Private(id));
  }
  void RemovePasswordsNotifications() override {}

 private:
  Logger log_;
};

}  // namespace vn::app
