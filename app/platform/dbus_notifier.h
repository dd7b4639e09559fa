// Notifications through the desktop's notification server (org.freedesktop.Notifications on the
// session bus), with QtDBus. Every call to the bus is asynchronous and every answer is handled
// on the main thread, so a server that never answers never holds the application up.
//
//   available      the service's name is owned or activatable on the bus (asked once, when the
//                  notifier is made; false until the bus daemon answered)
//   authorization  GetCapabilities, once; its answer allows posting (and tells whether bodies
//                  are markup, in which case "&", "<" and ">" of a body are escaped)
//   post           Notify with the application name "Vantrel"; an identifier posted before
//                  passes its server id as replaces_id, so the new notification takes its place
//   removal        CloseNotification for each delivered identifier of this process that does
//                  not begin "update-". The server lists nothing it delivered, so notifications
//                  posted by an earlier run of the application stay.
// A notification the server closed (NotificationClosed) is forgotten.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "model/notifier.h"
#include "runtime/logger.h"

namespace vn::app {

class DBusNotifier final : public Notifier {
 public:
  static constexpr const char* kService = "org.freedesktop.Notifications";
  static constexpr const char* kPath = "/org/freedesktop/Notifications";
  static constexpr const char* kInterface = "org.freedesktop.Notifications";
  static constexpr const char* kAppName = "Vantrel";

  // On the session bus. Needs a Qt application object on the calling (main) thread.
  explicit DBusNotifier(Logger log);
  ~DBusNotifier() override;
  DBusNotifier(const DBusNotifier&) = delete;
  DBusNotifier& operator=(const DBusNotifier&) = delete;

  bool Available() const override;
  void RequestAuthorization() override;
  void Post(const std::string& id, const std::string& title, const std::string& body) override;
  void RemovePasswordsNotifications() override;

  // For tests: whether the availability and the authorization answers have arrived, and the
  // server id an identifier is delivered under.
  bool availabilityKnown() const;
  bool authorized() const;
  std::optional<uint32_t> serverId(const std::string& id) const;

  // Defined in the source.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

// "&", "<" and ">" as entities, for a server that reads bodies as markup.
std::string EscapeNotificationMarkup(const std::string& text);

}  // namespace vn::app
