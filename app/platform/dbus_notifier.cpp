/*
 * Posts, replaces and withdraws desktop notifications over the session bus without blocking. The
 * constructor asks the bus daemon two questions; once both are answered and authorization has been
 * requested, a capabilities query goes out, and its successful reply lets posts through. Posts of
 * one identifier are serialised: one call is out at a time, and the latest post made meanwhile
 * waits for its answer. The state sits in a shared object that pending answers reach through weak
 * pointers, so an answer arriving after the notifier is gone changes nothing.
 */
#include "platform/dbus_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <set>
#include <vector>

#include "platform/dbus_signal_relay.h"

namespace vn::app {

std::string EscapeNotificationMarkup(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // A single pass over the input, so the ampersand of an entity just written is not escaped a
  // second time.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Used by the notifier and by the lambdas of pending calls. All of them run on the main thread, so
// there is no lock.
struct DBusNotifier::State {
  explicit State(Logger l) : log(std::move(l)), bus(QDBusConnection::sessionBus()) {}

  Logger log;
  QDBusConnection bus;
  std::unique_ptr<DBusSignalRelay> relay;

  // Availability: the bus daemon's two answers.
  int availabilityAnswers = 0;
  bool owned = false;
  bool activatable = false;
  bool availabilityKnown = false;

  // Authorization moves one way: wanted, then asked, then granted by the reply. None of these
  // flags is ever reset.
  bool authorizationWanted = false;
  bool capabilitiesAsked = false;
  bool authorized = false;
  bool markup = false;

  // Identifier -> the server's id of its delivered notification.
  std::map<std::string, uint32_t> delivered;
  // A Notify per identifier is in flight at a time, so that a second post of the identifier can
  // name the first one's server id; a post meanwhile waits here (the latest wins).
  struct Waiting {
    std::string title;
    std::string body;
  };
  std::set<std::string> inFlight;
  std::map<std::string, Waiting> waiting;
  // Bumped by every removal: a Notify sent before it whose answer comes after it is closed then.
  uint64_t removals = 0;
};

namespace {

using StatePtr = std::shared_ptr<DBusNotifier::State>;
using WeakState = std::weak_ptr<DBusNotifier::State>;

// Sends the call without waiting; `answer` runs on this (the main) thread with the reply or the
// error, unless the notifier is gone by then.
void CallAsync(const StatePtr& s, const QDBusMessage& call,
               std::function<void(DBusNotifier::State&, const QDBusMessage&)> answer) {
  QDBusPendingCall pending = s->bus.asyncCall(call);
  auto* watcher = new QDBusPendingCallWatcher(pending);
  // Holding a strong pointer here would keep the state alive until the server answers, even after
  // the notifier is destroyed.
  WeakState weak = s;
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [weak, watcher, answer = std::move(answer)] {
    // Deferred deletion, because the watcher is still emitting the signal that runs this lambda,
    // and its reply is read below.
    watcher->deleteLater();
    StatePtr st = weak.lock();
    if (st && answer) answer(*st, watcher->reply());
  });
}

QDBusMessage NotificationsCall(const char* method) {
  return QDBusMessage::createMethodCall(DBusNotifier::kService, DBusNotifier::kPath, DBusNotifier::kInterface, method);
}

void AskCapabilities(const StatePtr& s) {
  // Called from both sides, by the request for authorization and by the second availability
  // answer; whichever comes last gets past this check and sends the query.
  if (s->capabilitiesAsked || !s->authorizationWanted || !s->availabilityKnown) return;
  if (!(s->owned || s->activatable)) return;
  // Set before the answer arrives, so repeated requests send one query. A refusal leaves posting
  // off for the life of this notifier.
  s->capabilitiesAsked = true;
  CallAsync(s, NotificationsCall("GetCapabilities"), [](DBusNotifier::State& st, const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      st.log.Notice(LogCategory::kNotifications, "the notification server refused: {}",
                    reply.errorMessage().toStdString());
      return;
    }
    const QStringList caps = reply.arguments().first().toStringList();
    st.markup = caps.contains(QStringLiteral("body-markup"));
    st.authorized = true;
  });
}

void AvailabilityAnswer(DBusNotifier::State& st, const WeakState& weak) {
  // Counts answers, not successes: an error reply leaves its flag false but still counts, so
  // availability becomes known either way.
  if (++st.availabilityAnswers < 2) return;
  st.availabilityKnown = true;
  if (StatePtr s = weak.lock()) AskCapabilities(s);
}

void CloseOnServer(const StatePtr& s, uint32_t serverId) {
  QDBusMessage close = NotificationsCall("CloseNotification");
  close << static_cast<uint>(serverId);
  CallAsync(s, close, nullptr);
}

void SendNotify(const StatePtr& s, const std::string& id, const std::string& title, const std::string& body) {
  const auto known = s->delivered.find(id);
  // Zero tells the server that this is a new notification; any other value names the one to
  // replace.
  const uint32_t replaces = known == s->delivered.end() ? 0 : known->second;
  QDBusMessage notify = NotificationsCall("Notify");
  // The order and the D-Bus types must match the Notify signature: application name, replaced id,
  // icon, summary, body, actions, hints, expiry. The casts pin the integer types, and -1 leaves
  // the expiry to the server. Only the body is escaped, as the summary is plain text.
  notify << QString::fromLatin1(DBusNotifier::kAppName) << static_cast<uint>(replaces) << QString()
         << QString::fromStdString(title) << QString::fromStdString(s->markup ? EscapeNotificationMarkup(body) : body)
         << QStringList() << QVariantMap() << static_cast<int>(-1);
  s->inFlight.insert(id);
  // Copied at sending time, to be compared with the counter when the answer arrives.
  const uint64_t removals = s->removals;
  WeakState weak = s;
  CallAsync(s, notify, [weak, id, removals](DBusNotifier::State& st, const QDBusMessage& reply) {
    // Must come before the waiting post is sent below, because SendNotify marks the same
    // identifier as in flight again.
    st.inFlight.erase(id);
    StatePtr self = weak.lock();
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
      const uint32_t serverId = reply.arguments().first().toUInt();
      // For example, a Notify sent at count 0 and answered with server id 7 after one removal sees
      // 0 against 1, so 7 is closed and not recorded. Other identifiers are recorded whatever the
      // count.
      if (removals != st.removals && Notifier::IsPasswordsNotification(id)) {
        // Removed while it was on its way.
        st.delivered.erase(id);
        if (self) CloseOnServer(self, serverId);
      } else {
        st.delivered[id] = serverId;
      }
    } else {
      st.log.Notice(LogCategory::kNotifications, "not notified: {}", Private(id));
    }
    // The waiting post goes out even when the call before it failed. After a success it finds the
    // id just recorded and replaces that notification; after a removal it finds none and starts a
    // new one.
    auto next = st.waiting.find(id);
    if (next != st.waiting.end() && self) {
      // Taken out of the map before sending, so that the next answer does not find and send it
      // again.
      DBusNotifier::State::Waiting w = std::move(next->second);
      st.waiting.erase(next);
      SendNotify(self, id, w.title, w.body);
    }
  });
}

}  // namespace

DBusNotifier::DBusNotifier(Logger log) : state_(std::make_shared<State>(std::move(log))) {
  StatePtr s = state_;
  if (!s->bus.isConnected()) {
    // Without a bus the answer is settled at once: both flags stay false, so Available stays
    // false, and no relay is made.
    s->availabilityKnown = true;
    return;
  }
  WeakState weak = s;
  // The state owns the relay, so a strong pointer captured here would form a cycle and neither
  // would be freed.
  s->relay = std::make_unique<DBusSignalRelay>([weak](const QDBusMessage& m) {
    StatePtr st = weak.lock();
    if (!st || m.arguments().isEmpty()) return;
    const uint32_t closed = m.arguments().first().toUInt();
    // The signal carries the server's id while the map is keyed by identifier, hence the search by
    // value. An id that is not in the map is ignored.
    for (auto it = st->delivered.begin(); it != st->delivered.end();) {
      it = it->second == closed ? st->delivered.erase(it) : std::next(it);
    }
  });
  s->bus.connect(kService, kPath, kInterface, "NotificationClosed", s->relay.get(), SLOT(Deliver(QDBusMessage)));

  // NameHasOwner tells whether a server is running now; ListActivatableNames, below, whether the
  // bus can start one on demand. Either is enough.
  QDBusMessage owner = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner");
  owner << QString::fromLatin1(kService);
  CallAsync(s, owner, [weak](State& st, const QDBusMessage& reply) {
    st.owned = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
               reply.arguments().first().toBool();
    AvailabilityAnswer(st, weak);
  });
  QDBusMessage activatable = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                            "org.freedesktop.DBus", "ListActivatableNames");
  CallAsync(s, activatable, [weak](State& st, const QDBusMessage& reply) {
    st.activatable = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                     reply.arguments().first().toStringList().contains(QString::fromLatin1(kService));
    AvailabilityAnswer(st, weak);
  });
}

DBusNotifier::~DBusNotifier() {
  // The relay is null when the bus was not connected at construction.
  if (state_->relay) {
    state_->bus.disconnect(kService, kPath, kInterface, "NotificationClosed", state_->relay.get(),
                           SLOT(Deliver(QDBusMessage)));
  }
}

bool DBusNotifier::Available() const { return state_->availabilityKnown && (state_->owned || state_->activatable); }

void DBusNotifier::RequestAuthorization() {
  state_->authorizationWanted = true;
  AskCapabilities(state_);
}

void DBusNotifier::Post(const std::string& id, const std::string& title, const std::string& body) {
  // Such a post is dropped, not kept for later, so authorization has to be granted before the
  // first post that matters.
  if (!Available() || !state_->authorized) {
    state_->log.Notice(LogCategory::kNotifications, "not notified: {}", Private(id));
    return;
  }
  if (state_->inFlight.contains(id)) {
    state_->waiting[id] = State::Waiting{title, body};
    return;
  }
  SendNotify(state_, id, title, body);
}

void DBusNotifier::RemovePasswordsNotifications() {
  if (!Available()) return;
  // Bumped even when nothing is recorded as delivered, because a Notify may still be waiting for
  // its answer.
  ++state_->removals;
  std::vector<uint32_t> close;
  for (auto it = state_->delivered.begin(); it != state_->delivered.end();) {
    if (IsPasswordsNotification(it->first)) {
      close.push_back(it->second);
      it = state_->delivered.erase(it);
    } else {
      ++it;
    }
  }
  // Posts that have not been sent yet are dropped too; otherwise they would appear after the
  // removal.
  for (auto it = state_->waiting.begin(); it != state_->waiting.end();) {
    it = IsPasswordsNotification(it->first) ? state_->waiting.erase(it) : std::next(it);
  }
  for (uint32_t serverId : close) CloseOnServer(state_, serverId);
}

bool DBusNotifier::availabilityKnown() const { return state_->availabilityKnown; }
bool DBusNotifier::authorized() const { return state_->authorized; }
// Empty while the first Notify of the identifier is unanswered, and again once it is closed or
// removed.
std::optional<uint32_t> DBusNotifier::serverId(const std::string& id) const {
  auto it = state_->delivered.find(id);
  if (it == state_->delivered.end()) return std::nullopt;
  return it->second;
}

}  // namespace vn::app
