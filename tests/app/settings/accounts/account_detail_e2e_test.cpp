// The account page as a new user meets it, in the settings window, with the passwords model
// running the real vantrel-passwords in its demo mode (VANTREL_PASSWORDS_BIN), with the demo's
// 1Password accounts when asked (VANTREL_PW_DEMO_CONNECT), and the fake Bitwarden client on the
// service's PATH as `bw`.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QFile>
#include <filesystem>

#include "demo_accounts_window.h"
#include "model/notifier.h"
#include "settings/account_detail.h"
#include "settings/prerequisite_note.h"
#include "support/temp_dir.h"
#include "ui/passwords/shared_views.h"

namespace vn::app {
namespace {

using namespace vn::app::testing;
using Kind = SettingsPane::Kind;

// Puts a folder of the test's own at the head of PATH, so a program placed there is found before
// the system's. Tests call Launch once their files are in place, then reach a page with PageOf and
// drive it with PressAndSettle.
class AccountPageEndToEnd : public DemoAccountsWindowTest {
 protected:
  AccountPageEndToEnd() : DemoAccountsWindowTest("account-page-e2e") {}
  void SetUp() override {
    DemoAccountsWindowTest::SetUp();
    std::filesystem::create_directories(bin);
    // An unset PATH is kept as an empty string, because a std::string cannot be built from a null
    // pointer.
    saved_path = getenv("PATH") ? getenv("PATH") : "";
    ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
  }
  // The base is torn down first, while the test's PATH is still in force; the saved one comes back
  // after that.
  void TearDown() override {
    DemoAccountsWindowTest::TearDown();
    ::setenv("PATH", saved_path.c_str(), 1);
  }
  // The model started over the demo service, and the window.
  void Launch(bool demo_connect) {
    // Set ahead of StartWindow, as the service reads its environment when it starts.
    if (demo_connect) ::setenv("VANTREL_PW_DEMO_CONNECT", "running", 1);
    StartWindow();
  }
  // The page of the account labelled `label`.
  AccountDetail& PageOf(const std::string& label) {
    // The label is turned into the account's id first, since pages are selected by id. The two
    // turns let the page take in the current status.
    AccountDetail* page = ShowAccount(IdOf(label));
    Turn(2);
    return *page;
  }
  // Waits until the passwords side is idle (no rule pass, no request in flight), so a picture
  // shows a page that no longer moves.
  void Quiet() {
    // Both parts are needed: the rule runner can be idle while a request is still in flight, and
    // the other way round. A timeout is recorded as a failure but does not stop the test.
    EXPECT_TRUE(PumpUntil([&] { return !model->runner_active.get() && !model->core.get().label.has_value(); },
                          std::chrono::seconds(120)));
    Turn(4);
  }
  // Presses the button and waits for the operation's end.
  void PressAndSettle(AccountDetail& page, QAbstractButton* button) {
    // In a helper this assertion leaves just the helper, so the calling test goes on after a
    // disabled button.
    ASSERT_TRUE(button->isEnabled());
    bool ended = false;
    // The hook is set before the click, so an operation that ends quickly is not missed. It holds
    // a reference to the local `ended` and is therefore cleared before this method returns.
    page.settled = [&ended](AccountDetail&) { ended = true; };
    button->click();
    EXPECT_TRUE(PumpUntil([&] { return ended; }, std::chrono::seconds(120)));
    page.settled = nullptr;
    Turn(4);
  }

  // Built from `tmp` when the fixture is constructed, so the path is known before SetUp creates
  // the folder.
  const std::string bin = tmp.path() + "/bin";
  std::string saved_path;
};

// The page itself warns which rules stand in the way, yet its confirm button stays enabled and the
// request goes out. The refusal is then the service's own: it names the connector by id and one
// rule, where the page names both rules.
TEST_F(AccountPageEndToEnd, DemoAccountUsedByRulesIsRefusedRemoval) {
  Launch(false);
  AccountDetail& page = PageOf("Demo Bitwarden");
  EXPECT_EQ(page.header()->subtitleLabel()->text().toStdString(), "Demo account");
  EXPECT_EQ(page.detail_value("Used by")->text().toStdString(), "Family mirror, Personal copy (preview)");
  SaveScreenshot(*window, "demo-bitwarden");

  page.remove_button()->click();
  Turn(2);
  ASSERT_NE(page.remove_confirm(), nullptr);
  EXPECT_EQ(page.remove_confirm()->messageLabel()->text().toStdString(),
            "Rules that use it must be deleted first: Family mirror, Personal copy (preview).");
  SaveScreenshot(*window, "demo-bitwarden-remove");
  PressAndSettle(page, page.remove_confirm()->confirmButton());
  EXPECT_EQ(page.error(),
            std::optional<std::string>("rule \"Family mirror\" uses connector \"demo-bw\"; remove the rule first"));
  EXPECT_EQ(model->selection.get(), (SettingsPane{Kind::kAccount, "demo-bw"})) << "the page stays";
  EXPECT_NE(model->connector("demo-bw"), nullptr);
  Quiet();
  SaveScreenshot(*window, "demo-bitwarden-refused");
}

// One launch, three 1Password accounts, each lacking something different: the app, a service
// account token, and a vault grant for a Connect token.
TEST_F(AccountPageEndToEnd, DemoOnePasswordAccountsEachShowWhatTheyNeed) {
  Launch(true);
  {
    AccountDetail& page = PageOf("Demo 1Password (app)");
    ASSERT_NE(page.note(), nullptr);
    EXPECT_EQ(HeadingOf(page.note()->item()), "1Password app not found");
    EXPECT_EQ(page.account_error(), nullptr) << "the note takes the red banner's place";
    EXPECT_EQ(page.access_row(), AccessRow::kHint);
    EXPECT_EQ(page.access_hint()->textLabel()->text().toStdString(),
              "Install what's missing (above), then click Check Again.");
    SaveScreenshot(*window, "demo-1password-app");
  }
  {
    AccountDetail& page = PageOf("Demo 1Password (service account)");
    EXPECT_EQ(page.access_hint()->textLabel()->text().toStdString(),
              "Add the service account token below to finish setting this up.");
    ASSERT_TRUE(page.token_entry_row()->isVisibleTo(&page));
    SaveScreenshot(*window, "demo-1password-service-account");
    page.token()->setText("not-a-token");
    // PressAndSettle is not used here, because the field has to be looked at between the click and
    // the operation's end.
    bool ended = false;
    page.settled = [&ended](AccountDetail&) { ended = true; };
    page.save_token()->click();
    EXPECT_TRUE(page.token()->empty()) << "emptied at once";
    ASSERT_TRUE(PumpUntil([&] { return ended; }, std::chrono::seconds(120)));
    page.settled = nullptr;
    EXPECT_EQ(page.error(), std::optional<std::string>(
                                "this doesn't look like a 1Password service-account token (it starts with \"ops_\" and "
                                "is one long line; copy it from the token field, not the account name or ID)"));
    Quiet();
    SaveScreenshot(*window, "demo-1password-token-refused");
  }
  {
    AccountDetail& page = PageOf("Demo 1Password (Connect)");
    // The lines depend on the vault listing, which arrives after the page is shown.
    ASSERT_TRUE(PumpUntil([&] { return !page.vault_lines().empty(); }, std::chrono::seconds(60)));
    bool family = false, work = false;
    for (const VaultLine& line : page.vault_lines()) {
      // Both flags are gathered over the whole list, so the order of the lines does not matter.
      family = family || line.text == "Family is visible to this Connect token";
      if (line.name == "work" && !line.visible) {
        work = true;
        EXPECT_NE(line.command.find("--vault 'work'"), std::string::npos) << line.command;
      }
    }
    EXPECT_TRUE(family);
    EXPECT_TRUE(work) << "the vault of \"Work via Connect\" needs a grant";
    Quiet();
    SaveScreenshot(*window, "demo-1password-connect");
  }
}

TEST_F(AccountPageEndToEnd, BitwardenUnlockAndLockWithTheFakeClient) {
  {
    // The block closes the file, and so writes out its buffer, before the client can read it.
    QFile json(QString::fromStdString(bin + "/fakebw.json"));
    ASSERT_TRUE(json.open(QIODevice::WriteOnly));
    json.write(R"({"clientId":"user.e2e","clientSecret":"right","password":"master","email":"me@example.com"})");
  }
  // Made before Launch, under the name the service looks for on PATH; the fixture's folder comes
  // first there.
  std::filesystem::create_symlink(VN_FAKEBW_BIN, bin + "/bw");
  Launch(false);
  ConnectorConfig config;
  config.id = "bitwarden";
  config.kind = "bitwarden";
  config.label = "Bitwarden";
  std::map<std::string, SecretText> key;
  key.emplace("clientId", SecretText(std::string("user.e2e")));
  key.emplace("clientSecret", SecretText(std::string("right")));
  // A coroutine that captures nothing and takes the config and key by value, so both live in its
  // frame while it is suspended. EXPECT is used because ASSERT contains a plain `return`, which a
  // coroutine does not allow.
  auto add = [](PasswordsModel* m, ConnectorConfig c, std::map<std::string, SecretText> k) -> Async<void> {
    auto a = m->AddConnector(std::move(c), std::move(k));
    Error e = co_await a;
    EXPECT_FALSE(e) << e.Message();
  };
  ASSERT_TRUE(RunToEnd(add(model.get(), config, std::move(key)), std::chrono::seconds(120)));

  AccountDetail& page = PageOf("Bitwarden");
  ASSERT_EQ(page.access_row(), AccessRow::kPassword);
  SaveScreenshot(*window, "bitwarden-locked");
  page.password()->setText("wrong");
  bool ended = false;
  page.settled = [&ended](AccountDetail&) { ended = true; };
  page.unlock_button()->click();
  // Checked straight after the click, before the event loop turns: the field is emptied even
  // though this password will be refused.
  EXPECT_TRUE(page.password()->empty());
  ASSERT_TRUE(PumpUntil([&] { return ended; }, std::chrono::seconds(120)));
  EXPECT_EQ(page.error(), std::optional<std::string>("bitwarden unlock: bitwarden: wrong master password or API key"));
  Turn(2);
  Quiet();
  SaveScreenshot(*window, "bitwarden-wrong-password");

  page.password()->setText("master");
  PressAndSettle(page, page.unlock_button());
  EXPECT_EQ(page.notice(), std::optional<std::string>("Unlocked."));
  // The row exists once the vaults have been listed, which happens after the unlock has ended, so
  // its value must not be read before this wait.
  ASSERT_TRUE(
      PumpUntil([&] { return page.detail_value("Vaults and collections") != nullptr; }, std::chrono::seconds(60)));
  EXPECT_EQ(page.access_row(), AccessRow::kUnlocked);
  EXPECT_TRUE(page.lock_button()->isVisibleTo(&page));
  EXPECT_EQ(page.lock_button()->text().toStdString(), "Lock");
  EXPECT_EQ(page.detail_value("Vaults and collections")->text().toStdString(), "1");
  Quiet();
  SaveScreenshot(*window, "bitwarden-unlocked");

  PressAndSettle(page, page.lock_button());
  EXPECT_EQ(page.notice(), std::optional<std::string>("Locked."));
}

}  // namespace
}  // namespace vn::app
