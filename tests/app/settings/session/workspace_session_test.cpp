/*
 * Runs DesktopWorkspace against the session's clipboard and D-Bus connection. CopyText is checked
 * by reading the clipboard back, and Reveal by what reaches either the RecordingOpener or a fake
 * file manager registered on the bus. Both take effect through the event loop, so each test acts
 * first and then pumps events until the result shows.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QGuiApplication>
#include <QMimeData>

#include "app/settings/recording_opener.h"
#include "settings/workspace.h"

namespace vn::app {
namespace {

using testing::RecordingOpener;

template <class Pred>
bool Until(Pred done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  // Asked once more after the loop, so a result that came with the last events still counts.
  return done();
}

// A copied command is plain text on the real clipboard, nothing else beside it.
TEST(WorkspaceSessionTest, CopyTextIsPlainText) {
  DesktopWorkspace ws(std::make_shared<RecordingOpener>(), QDBusConnection::sessionBus());
  ws.CopyText("brew install bitwarden-cli");
  QClipboard* c = QGuiApplication::clipboard();
  ASSERT_TRUE(Until([&] { return c->text() == "brew install bitwarden-cli"; })) << c->text().toStdString();
  const QMimeData* data = c->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_FALSE(data->hasHtml());
  EXPECT_TRUE(data->hasText());
}

// A bus where no file manager answers: the folder opens instead, once the call has failed.
TEST(WorkspaceSessionTest, RevealWithNoFileManagerOnTheBusOpensTheFolder) {
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
  auto opener = std::make_shared<RecordingOpener>();
  DesktopWorkspace ws(opener, QDBusConnection::sessionBus());
  ws.Reveal("/home/someone/Vaults/Family.kdbx");
  ASSERT_TRUE(Until([&] { return !opener->opened.empty(); }));
  // The file name is dropped: Family.kdbx in Vaults becomes the URL of Vaults itself.
  EXPECT_EQ(opener->opened, std::vector<std::string>{"file:///home/someone/Vaults"});
}

// A file manager on the bus: the file is shown through ShowItems, selected, and nothing opens.
class FakeFileManager final : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  // Returning false leaves the message unhandled, and Qt answers the caller with an error.
  // ShowItems gets an empty reply, so the caller sees a call that succeeded.
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
    if (m.member() != "ShowItems") return false;
    calls.push_back(m.arguments());
    bus.send(m.createReply());
    return true;
  }
  std::vector<QList<QVariant>> calls;
};

TEST(WorkspaceSessionTest, RevealAsksTheFileManagerOnTheBus) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  FakeFileManager fm;
  // The object goes up before the name, so whoever finds the name on the bus also finds something
  // behind it.
  ASSERT_TRUE(bus.registerVirtualObject("/org/freedesktop/FileManager1", &fm));
  ASSERT_TRUE(bus.registerService("org.freedesktop.FileManager1"));
  auto opener = std::make_shared<RecordingOpener>();
  DesktopWorkspace ws(opener, bus);
  ws.Reveal("/home/someone/My Vaults/Family.kdbx");
  const bool asked = Until([&] { return !fm.calls.empty(); });
  // The name and object are withdrawn before the assertions, because a failed ASSERT leaves the
  // test at once and fm is a local the bus would still point to.
  bus.unregisterService("org.freedesktop.FileManager1");
  bus.unregisterObject("/org/freedesktop/FileManager1");
  ASSERT_TRUE(asked);
  ASSERT_EQ(fm.calls[0].size(), 2);
  // The path travels as a file URL, so the space in "My Vaults" arrives as %20.
  EXPECT_EQ(fm.calls[0][0].toStringList(), QStringList{"file:///home/someone/My%20Vaults/Family.kdbx"});
  EXPECT_EQ(fm.calls[0][1].toString(), "");
  // One more round of events, to let a folder opening that was queued beside the call show up.
  QCoreApplication::processEvents();
  EXPECT_TRUE(opener->opened.empty());
}

}  // namespace
}  // namespace vn::app
