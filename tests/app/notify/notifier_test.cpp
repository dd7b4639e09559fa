// The notifier against fakenotify on the test's own session bus: what reaches the server, when,
// and what is only logged.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "model/passwords_helpers.h"
#include "platform/dbus_notifier.h"
#include "runtime/main_executor.h"

namespace vn::app {
namespace {

// Runs Qt's events until `done` holds; false after `limit`.
template <class Pred>
bool PumpUntil(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  // The condition is tested before the clock, so one that already holds returns true without
  // running an event, and one that comes true in the last pass still counts even if the limit has
  // gone by.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents();
    // A second test before sleeping, so a condition met by the events just run costs no extra
    // millisecond; otherwise the pause keeps the loop from spinning.
    if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Qt's events for a while, for the check that something did not happen.
void PumpFor(std::chrono::milliseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  // The limit is a second longer than `d`, so the clock test in the lambda normally ends the wait,
  // not the timeout. The result carries no meaning here and is dropped.
  PumpUntil([&] { return std::chrono::steady_clock::now() > end; }, d + std::chrono::seconds(1));
}

// Asks the server over its control object and waits at most 5 s. The wait doesn't run Qt's event
// loop, so a signal the server sends meanwhile is handled by the notifier only in a later pump. A
// failed call comes back as an error message, so callers look at the type before using the
// arguments.
QDBusMessage Control(const char* method, const QVariantList& args = {}) {
  QDBusMessage m = QDBusMessage::createMethodCall(DBusNotifier::kService, "/control", "test.FakeNotifications", method);
  m.setArguments(args);
  return QDBusConnection::sessionBus().call(m, QDBus::Block, 5000);
}

// One call as the server recorded it. A key missing from the record leaves an empty string or 0,
// so a field means something only for methods that carry it.
struct Call {
  std::string method;
  std::string summary;
  std::string body;
  uint32_t replaces = 0;
  uint32_t id = 0;
  std::string app;
};

// Each test picks its own order of StartServer, MakeNotifier and Authorize, as some need a missing
// or refusing server. The helpers' ASSERTs end only the helper, not the test that called it.
class NotifierTest : public ::testing::Test {
 protected:
  // Starts the stand-in server and waits until it holds the name.
  void StartServer(std::vector<std::string> flags = {}) {
    ProcessOptions o;
    o.argv = {VN_FAKENOTIFY_BIN};
    o.argv.insert(o.argv.end(), flags.begin(), flags.end());
    // The pipe lets the test read the server's "ready" line, the sign that posts can now reach it.
    o.stdout_mode = StdioMode::Pipe;
    Result<Process> p = Process::Start(o);
    ASSERT_TRUE(p) << p.error().Message();
    // Stored before the line is read, so TearDown also stops a server that started but never said
    // it was ready.
    server.emplace(std::move(*p));
    Result<std::optional<std::string>> line = server->ReadLine(std::chrono::seconds(20));
    ASSERT_TRUE(line && *line == std::optional<std::string>("ready"));
  }
  // Can run twice in one test: MarkupBodiesAreEscaped calls it by hand and the framework calls it
  // again. Resetting an empty notifier and skipping an absent server make the second run harmless.
  // The notifier goes first, so it doesn't see its server disappear.
  void TearDown() override {
    notifier.reset();
    if (server) {
      IgnoreError(server->Signal(SIGTERM), "it may have ended");
      IgnoreError(server->Wait(std::chrono::seconds(10)), "killed by the destructor otherwise");
      server.reset();
    }
    // The name is free again before the next test starts its server.
    PumpUntil([] {
      QDBusMessage m = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner");
      m << QString(DBusNotifier::kService);
      QDBusMessage r = QDBusConnection::sessionBus().call(m);
      // A reply without arguments is an error and counts as free, so a bus that can't answer
      // doesn't hold every test for the full 20 s.
      return r.arguments().isEmpty() || !r.arguments().first().toBool();
    });
  }
  void MakeNotifier() {
    notifier = std::make_unique<DBusNotifier>(Logger(sink));
    // Whether a server is there is learned through events, so Available() means something only
    // after this wait.
    ASSERT_TRUE(PumpUntil([&] { return notifier->availabilityKnown(); }));
  }
  void Authorize() {
    notifier->RequestAuthorization();
    ASSERT_TRUE(PumpUntil([&] { return notifier->authorized(); }));
  }
  std::vector<Call> Calls() {
    std::vector<Call> out;
    QDBusMessage r = Control("Calls");
    // Without a proper reply there is no first argument to read. An empty list lets a caller that
    // waits for a count simply ask again.
    if (r.type() != QDBusMessage::ReplyMessage) return out;
    for (const QString& line : r.arguments().first().toStringList()) {
      QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
      out.push_back({o["method"].toString().toStdString(), o["summary"].toString().toStdString(),
                     o["body"].toString().toStdString(), static_cast<uint32_t>(o["replaces"].toInteger()),
                     static_cast<uint32_t>(o["id"].toInteger()), o["app"].toString().toStdString()});
    }
    return out;
  }
  // Keeps the order of the server's list, so the tests can index into the result: [1] is the
  // second call of that method.
  std::vector<Call> CallsOf(const std::string& method) {
    std::vector<Call> out;
    for (Call& c : Calls()) {
      if (c.method == method) out.push_back(std::move(c));
    }
    return out;
  }
  // Posts and waits until the server's id is known.
  uint32_t Deliver(const std::string& id, const std::string& body = "b") {
    notifier->Post(id, "t", body);
    // Waits for the identifier to have an id, not for this very post to be answered, so it suits
    // identifiers that aren't showing yet.
    EXPECT_TRUE(PumpUntil([&] { return notifier->serverId(id).has_value(); }));
    return notifier->serverId(id).value_or(0);
  }
  // Matches the exact text and insists that the entry is private. It searches the whole sink, so a
  // test that checks two refusals needs two identifiers to tell them apart.
  bool Logged(const std::string& text) {
    for (const LogEntry& e : sink->Entries()) {
      if (e.text == text && e.category == "notifications" && !e.is_public) return true;
    }
    return false;
  }

  std::optional<Process> server;
  // Outlives each notifier, so entries from an earlier one in the same test are still there after
  // MakeNotifier runs again.
  std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
  std::unique_ptr<DBusNotifier> notifier;
};

TEST_F(NotifierTest, PostsOnlyOnceAuthorized) {
  StartServer();
  MakeNotifier();
  EXPECT_TRUE(notifier->Available());
  notifier->Post("fail-r1", "A password rule failed", "Open Vantrel to see what went wrong.");
  EXPECT_TRUE(Logged("not notified: fail-r1"));
  // Gives a wrongly sent post time to arrive; checking at once would prove nothing. The count of 1
  // after authorization also shows that the early post was dropped, not queued.
  PumpFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(CallsOf("Notify").empty());

  Authorize();
  EXPECT_EQ(CallsOf("GetCapabilities").size(), 1u);
  notifier->RequestAuthorization();  // asked once only
  Deliver("fail-r1", "Open Vantrel to see what went wrong.");
  std::vector<Call> notify = CallsOf("Notify");
  ASSERT_EQ(notify.size(), 1u);
  EXPECT_EQ(notify[0].app, "Vantrel");
  EXPECT_EQ(notify[0].summary, "t");
  EXPECT_EQ(notify[0].body, "Open Vantrel to see what went wrong.");
  EXPECT_EQ(notify[0].replaces, 0u);
  EXPECT_EQ(CallsOf("GetCapabilities").size(), 1u);
}

TEST_F(NotifierTest, TheSameIdentifierReplaces) {
  StartServer();
  MakeNotifier();
  Authorize();
  // Twice at once: the second waits for the first's id.
  notifier->Post("fail-r1", "A password rule failed", "first");
  notifier->Post("fail-r1", "A password rule didn't finish", "second");
  ASSERT_TRUE(PumpUntil([&] { return CallsOf("Notify").size() == 2 && notifier->serverId("fail-r1"); }));
  std::vector<Call> notify = CallsOf("Notify");
  // A server gives a replacement the id it replaces, so this is the first post's id even if the
  // second has already been answered.
  const uint32_t first = *notifier->serverId("fail-r1");
  EXPECT_EQ(notify[0].replaces, 0u);
  EXPECT_EQ(notify[1].replaces, first);
  EXPECT_EQ(notify[1].summary, "A password rule didn't finish");
  // And later.
  notifier->Post("fail-r1", "A password rule failed", "third");
  ASSERT_TRUE(PumpUntil([&] { return CallsOf("Notify").size() == 3; }));
  EXPECT_EQ(CallsOf("Notify")[2].replaces, first);
  // Another identifier is a notification of its own.
  EXPECT_NE(Deliver("blocked-r1"), first);
}

TEST_F(NotifierTest, RemovalKeepsUpdates) {
  StartServer();
  MakeNotifier();
  Authorize();
  // Only an update delivered: nothing to close.
  Deliver("update-1.2");
  notifier->RemovePasswordsNotifications();
  PumpFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(CallsOf("CloseNotification").empty());

  const uint32_t fail = Deliver("fail-r1");
  // The capital U matters: the prefix check is case-sensitive, so this one isn't kept as an update
  // and must be closed with fail-r1.
  const uint32_t upper = Deliver("Update-x");
  notifier->RemovePasswordsNotifications();
  ASSERT_TRUE(PumpUntil([&] { return CallsOf("CloseNotification").size() == 2; }));
  std::vector<uint32_t> closed;
  for (const Call& c : CallsOf("CloseNotification")) closed.push_back(c.id);
  // Sorted because the order in which the two are closed isn't part of the rule.
  std::sort(closed.begin(), closed.end());
  EXPECT_EQ(closed, (std::vector<uint32_t>{std::min(fail, upper), std::max(fail, upper)}));
  EXPECT_TRUE(notifier->serverId("update-1.2"));
  EXPECT_FALSE(notifier->serverId("fail-r1"));
  // A new post after the removal is a new notification.
  notifier->Post("fail-r1", "t", "b");
  // The fourth Notify, after update-1.2, fail-r1 and Update-x. Its `replaces` is 0 because the
  // removal forgot the old id.
  ASSERT_TRUE(PumpUntil([&] { return CallsOf("Notify").size() == 4; }));
  EXPECT_EQ(CallsOf("Notify")[3].replaces, 0u);
}

TEST_F(NotifierTest, RemovalCatchesAPostOnItsWay) {
  StartServer();
  MakeNotifier();
  Authorize();
  notifier->Post("approve-r2", "Rule needs your approval", "b");
  // No id is known yet, so there is nothing to close at this moment; the close has to follow once
  // the post's answer brings the id.
  notifier->RemovePasswordsNotifications();  // before the server answered the post
  ASSERT_TRUE(PumpUntil([&] { return CallsOf("CloseNotification").size() == 1; }));
  QDBusMessage open = Control("Open");
  ASSERT_EQ(open.type(), QDBusMessage::ReplyMessage);
  // An array of uint arrives as a QDBusArgument, not as a plain list, so it needs qdbus_cast.
  EXPECT_TRUE(qdbus_cast<QList<uint>>(open.arguments().first()).isEmpty());
  EXPECT_FALSE(notifier->serverId("approve-r2"));
}

TEST_F(NotifierTest, AServerSideCloseIsForgotten) {
  StartServer();
  MakeNotifier();
  Authorize();
  const uint32_t id = Deliver("unlock-r3");
  // The cast to uint fixes the D-Bus type of the argument; a signed value would be sent as another
  // type.
  ASSERT_EQ(Control("CloseFromServer", {QVariant::fromValue(static_cast<uint>(id))}).type(),
            QDBusMessage::ReplyMessage);
  // The control call has returned, but the notifier learns of the close from a signal, which needs
  // the event loop. Posting before that could still name the closed id.
  ASSERT_TRUE(PumpUntil([&] { return !notifier->serverId("unlock-r3"); }));
  notifier->Post("unlock-r3", "Vantrel needs you", "b");
  ASSERT_TRUE(PumpUntil([&] { return CallsOf("Notify").size() == 2; }));
  EXPECT_EQ(CallsOf("Notify")[1].replaces, 0u);
}

TEST_F(NotifierTest, MarkupBodiesAreEscaped) {
  for (bool markup : {true, false}) {
    SCOPED_TRACE(markup);
    // The capabilities are fixed by the server's flags and asked for at authorization, so each
    // pass needs a new server and a new notifier.
    StartServer(markup ? std::vector<std::string>{"--caps", "body,body-markup"} : std::vector<std::string>{});
    MakeNotifier();
    Authorize();
    Deliver("update-<b>1&2</b>", "Choose \u201cUpdate to <b>1&2</b>\u2026\u201d");
    std::vector<Call> notify = CallsOf("Notify");
    ASSERT_EQ(notify.size(), 1u);
    EXPECT_EQ(notify[0].body, markup ? "Choose \u201cUpdate to &lt;b&gt;1&amp;2&lt;/b&gt;\u2026\u201d"
                                     : "Choose \u201cUpdate to <b>1&2</b>\u2026\u201d");
    TearDown();
  }
}

TEST_F(NotifierTest, RefusedOrAbsentServerOnlyLogs) {
  // No server on the bus: not available, nothing asked of anyone.
  MakeNotifier();
  EXPECT_FALSE(notifier->Available());
  notifier->RequestAuthorization();
  notifier->Post("fail-r1", "t", "b");
  notifier->RemovePasswordsNotifications();
  PumpFor(std::chrono::milliseconds(100));
  EXPECT_FALSE(notifier->authorized());
  EXPECT_TRUE(Logged("not notified: fail-r1"));

  // A server that refuses: asked once, every post logged.
  StartServer({"--refuse"});
  MakeNotifier();
  // Authorize() would fail here, since it waits for a yes that this server doesn't give. The wait
  // for the recorded question takes its place.
  notifier->RequestAuthorization();
  ASSERT_TRUE(PumpUntil([&] { return CallsOf("GetCapabilities").size() == 1; }));
  PumpFor(std::chrono::milliseconds(100));
  EXPECT_FALSE(notifier->authorized());
  notifier->Post("blocked-r9", "t", "b");
  EXPECT_TRUE(Logged("not notified: blocked-r9"));
  EXPECT_TRUE(CallsOf("Notify").empty());
}

TEST_F(NotifierTest, ASilentServerNeverHoldsTheMainThread) {
  StartServer({"--silent"});
  MakeNotifier();
  ASSERT_TRUE(notifier->Available());
  notifier->RequestAuthorization();
  ASSERT_TRUE(PumpUntil([&] { return CallsOf("GetCapabilities").size() == 1; }));
  notifier->Post("fail-r1", "t", "b");
  notifier->RemovePasswordsNotifications();
  // The event loop keeps turning while the questions stay unanswered.
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ticks++; });
  timer.start(1);
  // Twenty ticks of a 1 ms timer can only come if no call blocks this thread while it waits for
  // the server.
  ASSERT_TRUE(PumpUntil([&] { return ticks >= 20; }));
  EXPECT_FALSE(notifier->authorized());
  EXPECT_TRUE(Logged("not notified: fail-r1"));
  // A notifier dropped with questions outstanding is simply gone.
  notifier.reset();
  PumpFor(std::chrono::milliseconds(50));
}

TEST(NotificationMarkupTest, Escape) {
  // Each character is escaped once: "<" gives "&lt;", not "&amp;lt;", which is what escaping "&"
  // after "<" would give.
  EXPECT_EQ(EscapeNotificationMarkup("a < b && c > d"), "a &lt; b &amp;&amp; c &gt; d");
  EXPECT_EQ(EscapeNotificationMarkup("plain \u201cquoted\u201d"), "plain \u201cquoted\u201d");
  EXPECT_EQ(EscapeNotificationMarkup(""), "");
}

// A background run's notice reaches the server as the model words it: one row per kind of
// notice, and a run that went well posts nothing.
TEST_F(NotifierTest, ABackgroundRunsNoticeArrivesAsWorded) {
  StartServer();
  MakeNotifier();
  Authorize();
  struct Row {
    const char* name;
    Result<std::string> answer;
    std::string id;  // empty: nothing is posted
    std::string title;
    std::string body;
  };
  RunPlan held;
  held.ruleId = "r1";
  held.guardReason = "2 of 4 would go";
  // The rows share one server and one notifier, so their order counts: "timed out" uses fail-r1
  // again after "failed with errors" and must replace that notification.
  const std::vector<Row> rows = {
      {"applied", std::string(R"({"result":{"applied":1,"failed":0,"notRun":0}})"), "", "", ""},
      {"failed with errors",
       std::string(R"({"result":{"applied":1,"failed":2,"notRun":0,"errors":[{"error":"Vault is read-only"}]}})"),
       "fail-r1", "A password rule didn't finish", "Open Vantrel to see what failed."},
      {"held", Unexpected(MakePasswordsError(-32001, "held", held)), "approve-r1", "R1 needs your approval",
       "It would make a large change. Open Vantrel to approve it or not."},
      {"locked", Unexpected(MakePasswordsError(-32003, "locked")), "unlock-r1", "Vantrel needs you",
       "Unlock your password managers so your rules can sync."},
      {"blocked",
       std::string(
           R"({"result":{"applied":0,"failed":0,"notRun":0,"blocked":[{"connector":"bw","container":"fam"}]}})"),
       "blocked-r1", "A password rule can't write everywhere", "Open Vantrel to see which vault refused."},
      {"timed out", Unexpected(MakePasswordsError(-2, "timed out")), "fail-r1", "A password rule failed",
       "Open Vantrel to see what went wrong."},
  };
  const std::string status = R"({"version":"1","dir":"/p","demo":false,"stateReady":true,"pollSeconds":600,
    "connectors":[{"id":"bw","kind":"bitwarden","label":"Work Bitwarden","status":"ok"},
                  {"id":"own","kind":"vantrel","label":"","status":"ok"}],
    "rules":[{"id":"r1","name":"R1","source":{"connector":"bw","container":"fam"},
              "target":{"connector":"own","container":"v"},"mode":"mirror","enabled":true}]})";
  auto scheduler = std::make_shared<FakeScheduler>(*MainExecutor::Shared());
  // Declared outside the loop because each model holds only a pointer to it.
  FixedClock clock{Time::FromUnix(1'773'144'000)};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::shared_ptr<testing::FakeService> service;
    PasswordsModel::Deps d;
    d.exec = MainExecutor::Shared();
    d.scheduler = scheduler;
    d.clock = &clock;
    d.log = sink;
    d.make_service = [&service, &row, &status](bool) -> Result<std::shared_ptr<PasswordsService>> {
      service = std::make_shared<testing::FakeService>();
      service->Script("status", status);
      service->Script("apply", row.answer);
      return std::static_pointer_cast<PasswordsService>(service);
    };
    d.notifier = [this]() -> Notifier& { return *notifier; };
    d.paused = [] { return false; };
    d.locale = "en_US";
    auto model = std::make_shared<PasswordsModel>(std::move(d));
    ASSERT_TRUE(testing::RunToEnd(model->Start(std::nullopt, true)));
    // The server's record grows from row to row, so each row is measured against the count just
    // before its own run.
    const size_t before = CallsOf("Notify").size();
    // A notice under an identifier already shown replaces that notification.
    const std::optional<uint32_t> shown = row.id.empty() ? std::nullopt : notifier->serverId(row.id);
    ASSERT_TRUE(testing::RunToEnd(model->SyncAll(false)));
    if (row.id.empty()) {
      PumpFor(std::chrono::milliseconds(100));
      EXPECT_EQ(CallsOf("Notify").size(), before);
    } else {
      ASSERT_TRUE(PumpUntil([&] { return CallsOf("Notify").size() == before + 1; }));
      // The server records the call before its answer reaches the notifier. Waiting for the id too
      // lets a later row with the same identifier read the right `shown`.
      ASSERT_TRUE(PumpUntil([&] { return notifier->serverId(row.id).has_value(); }));
      const Call posted = CallsOf("Notify").back();
      EXPECT_EQ(posted.summary, row.title);
      EXPECT_EQ(posted.body, row.body);
      EXPECT_EQ(posted.app, "Vantrel");
      // Only "timed out" finds an id already shown; the other posting rows expect 0.
      EXPECT_EQ(posted.replaces, shown.value_or(0));
    }
    model->Stop();
    model.reset();
    // Runs what the model left queued while `row` and `service`, which the lambda holds by
    // reference, still exist.
    MainExecutor::Shared()->RunPending();
  }
}

}  // namespace
}  // namespace vn::app
