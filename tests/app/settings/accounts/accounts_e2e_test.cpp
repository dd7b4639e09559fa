// Adding password managers as a new user would, in the settings window, with the passwords model
// running the real vantrel-passwords in its demo mode (VANTREL_PASSWORDS_BIN), the fake Bitwarden
// client put on the service's PATH by the test, Debian's keepassxc-cli reading the database the
// form made, and panels answered by the test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QFile>
#include <QPointer>
#include <filesystem>

#include "accounts_helpers.h"
#include "base/process.h"
#include "model/notifier.h"
#include "settings/prerequisite_note.h"
#include "support/temp_dir.h"

namespace vn::app {
namespace {

using namespace vn::app::testing;
using Kind = SettingsPane::Kind;

// An absolute path, so the PATH changed by the fixture has no say in which program runs.
constexpr const char* kKeePassXC = "/usr/bin/keepassxc-cli";

// keepassxc-cli with its own HOME, the password on standard input; whether it opened the file.
bool KeePassXCOpens(const std::string& db, const std::string& password, const std::string& home) {
  ProcessOptions o;
  o.argv = {kKeePassXC, "ls", "-q", db};
  o.env = std::vector<std::string>{"HOME=" + home, "LANG=C.UTF-8", "PATH=/usr/bin:/bin"};
  // The password goes in through one pipe and the listing comes out through the other. Standard
  // error is discarded below, so it can't fill a pipe that nobody reads.
  o.stdin_mode = o.stdout_mode = StdioMode::Pipe;
  o.stderr_mode = StdioMode::Null;
  Result<Process> p = Process::Start(o);
  if (!p) return false;
  IgnoreError(p->WriteAll(password + "\n"), "a peer that quits early fails below");
  // Closing the pipe gives the child end of file, so it can't wait for more input after the one
  // password line.
  p->CloseStdin();
  // The output is drained before the wait: a child blocked on a full pipe would not exit. The
  // result is true only if reading, waiting and the exit status all succeed, so a timeout counts
  // as not opened.
  Result<std::string> out = p->ReadAllStdout(std::chrono::seconds(120));
  Result<ExitStatus> status = p->Wait(std::chrono::seconds(120));
  return out && status && status->Success();
}

// Each test gets a fresh temp folder, model and window, while the environment is shared by the
// whole process and is therefore put back in TearDown. Open brings up a form through the model's
// selection, and Press submits it and reports what it showed. The tests then compare that report
// with the model's state.
class AccountsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(home);
    // getenv returns null for an unset variable, and a std::string can't be built from null. An
    // unset variable is saved as empty text.
    saved_path = getenv("PATH") ? getenv("PATH") : "";
    saved_home = getenv("HOME") ? getenv("HOME") : "";
    // The service looks for `bw` on its PATH and in the home folder's usual places: neither has it yet.
    ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("VANTREL_PASSWORDS_BIN", VN_PASSWORDS_BIN, 1);
    ::setenv("VANTREL_DIR", (tmp.path() + "/state").c_str(), 1);
    PasswordsModel::Deps d;
    d.exec = MainExecutor::Shared();
    d.log = std::make_shared<MemoryLogSink>();
    d.make_service = RealPasswordsService();
    // The dependency hands out a reference, so the notifier is a function static that outlives the
    // call and every test's model.
    d.notifier = []() -> Notifier& {
      static LogOnlyNotifier n(Logger(std::make_shared<MemoryLogSink>()));
      return n;
    };
    d.paused = [] { return false; };
    d.locale = "en_US";
    model = std::make_shared<PasswordsModel>(std::move(d));
    // A fatal failure inside a helper returns only from that helper. This wrapper ends SetUp as
    // well, so no window is built on a model that did not become ready. TearDown still runs then,
    // with a null window.
    ASSERT_NO_FATAL_FAILURE(StartReady(*model));
    window = std::make_unique<SettingsWindow>(*app.model, *model, WindowCommands{}, SettingsWindow::Hooks{},
                                              QByteArray(), std::make_shared<AccountPanes>(desktop.Deps()));
    window->resize(1100, 760);
    window->show();
  }
  void TearDown() override {
    // The window was built with a reference to the model, so it goes first. The model is stopped
    // and the loop turned before the last reference held here is dropped.
    window.reset();
    model->Stop();
    Turn(4);
    model.reset();
    ::setenv("PATH", saved_path.c_str(), 1);
    ::setenv("HOME", saved_home.c_str(), 1);
    ::unsetenv("VANTREL_PASSWORDS_BIN");
    ::unsetenv("VANTREL_DIR");
  }

  // The form for `kind`, shown, its installed-tools check answered.
  AddAccountView& Open(const std::string& kind) {
    model->selection = SettingsPane{Kind::kNewAccount, kind};
    EXPECT_TRUE(PumpUntil([&] { return ShownForm(*window) != nullptr && model->prerequisites.get().has_value(); },
                          std::chrono::seconds(60)));
    Turn(2);
    AddAccountView* f = ShownForm(*window);
    // EXPECT, because gtest's ASSERT macros can only be used in functions returning void.
    EXPECT_NE(f, nullptr);
    return *f;
  }
  // Presses the primary button and waits for the outcome; what the form showed then.
  struct Outcome {
    std::optional<std::string> error, notice;
    bool secrets_empty = false;
  };
  Outcome Press(AddAccountView& f, QPushButton* button) {
    std::optional<Outcome> out;
    // The outcome is copied inside the callback, because a successful press moves the selection to
    // the new account and the form may be gone by the time the wait ends. It is set before the
    // click so that an early answer isn't missed.
    f.settled = [&out](AddAccountView& v) {
      out.emplace();
      out->error = v.error();
      out->notice = v.notice();
      out->secrets_empty = v.token()->empty() && v.client_id()->empty() && v.client_secret()->empty() &&
                           v.keepass()->password()->empty();
    };
    // QPointer turns null when the form is deleted, which a plain reference could not show.
    QPointer<AddAccountView> form(&f);
    EXPECT_TRUE(button->isEnabled());
    button->click();
    EXPECT_TRUE(PumpUntil([&] { return out.has_value(); }, std::chrono::seconds(120)));
    // The callback refers to the local `out`, so a surviving form must not keep it after this
    // function returns.
    if (form) form->settled = nullptr;
    // After a timeout this is an empty outcome: no error, no notice, secrets_empty false. The
    // failed EXPECT above has already marked the test.
    return out.value_or(Outcome{});
  }

  vn::testing::TempDir tmp{"accounts-e2e"};
  // Built from `tmp`, so it must stay declared after it: members are initialised in declaration
  // order.
  const std::string bin = tmp.path() + "/bin";
  const std::string home = tmp.path() + "/home";
  std::string saved_path, saved_home;
  ReadyApp app;
  Desktop desktop;
  std::shared_ptr<PasswordsModel> model;
  std::unique_ptr<SettingsWindow> window;
};

TEST_F(AccountsEndToEnd, BitwardenWithTheToolInstalledLater) {
  AddAccountView& f = Open("bitwarden");
  EXPECT_EQ(model->prerequisites.get()->bitwardenCLI, false);
  ASSERT_NE(f.note(), nullptr);
  SaveScreenshot(*window, "bitwarden-missing-tool");

  // The user installs the client, then asks again: the note goes.
  {
    // The inner block destroys the QFile, which flushes and closes it before the client is linked
    // into the PATH folder.
    QFile json(QString::fromStdString(bin + "/fakebw.json"));
    ASSERT_TRUE(json.open(QIODevice::WriteOnly));
    json.write(R"({"clientId":"user.e2e","clientSecret":"right","password":"master","email":"me@example.com"})");
  }
  std::filesystem::create_symlink(VN_FAKEBW_BIN, bin + "/bw");
  f.note()->check_button()->click();
  ASSERT_TRUE(PumpUntil(
      [&] {
        // Waiting for checking_again to clear as well means the check has finished, not just that
        // a value has arrived.
        const std::optional<Prerequisites>& p = model->prerequisites.get();
        return p && p->bitwardenCLI && !model->checking_again.get();
      },
      std::chrono::seconds(120)));
  Turn(2);
  EXPECT_EQ(model->prerequisites.get(), (Prerequisites{true, false}));
  EXPECT_EQ(f.note(), nullptr);

  // A wrong client_secret: the account is made, the sign-in refused, the account shown.
  f.client_id()->setText("user.e2e");
  f.client_secret()->setText("wrong");
  Outcome wrong = Press(f, f.primary_button());
  EXPECT_EQ(wrong.error, std::optional<std::string>("bitwarden login: bitwarden: wrong master password or API key"));
  EXPECT_TRUE(wrong.secrets_empty);
  // No name was typed, and the id is "bitwarden". The second account below is named "Right" and
  // gets "right", so the two stay apart.
  EXPECT_EQ(model->selection.get(), (SettingsPane{Kind::kAccount, "bitwarden"}));
  ASSERT_NE(model->connector("bitwarden"), nullptr);

  // The right key: the account waits for its master password.
  AddAccountView& again = Open("bitwarden");
  again.name_field()->setText("Right");
  // QLineEdit's setText does not emit textEdited, which marks typing by the user, so the test
  // emits it.
  Q_EMIT again.name_field()->textEdited("Right");
  again.client_id()->setText("user.e2e");
  again.client_secret()->setText("right");
  Outcome right = Press(again, again.primary_button());
  EXPECT_EQ(right.error, std::nullopt);
  EXPECT_TRUE(right.secrets_empty);
  EXPECT_EQ(model->selection.get(), (SettingsPane{Kind::kAccount, "right"}));
  const ConnectorStatus* added = model->connector("right");
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->status, "locked");
  EXPECT_EQ(added->action, std::optional<std::string>("password"));
}

TEST_F(AccountsEndToEnd, KeePassMadeHereThenTestedAndAdded) {
  AddAccountView& f = Open("keepass");
  KeePassAddFields& k = *f.keepass();
  const std::string db = tmp.path() + "/Passwords.kdbx";
  k.password()->setText("pw-one");
  k.new_database()->button()->click();
  // The answer must be in place before Press, which runs the whole creation. It is used up there,
  // so the file and key panels opened later find none and count as cancelled.
  desktop.panels->answers = {db};
  Outcome made = Press(f, k.create_button());
  EXPECT_EQ(made.notice, std::optional<std::string>("Created Passwords.kdbx. Click Test and Add to use it."));
  EXPECT_EQ(made.error, std::nullopt);
  ASSERT_TRUE(std::filesystem::exists(db));
  EXPECT_TRUE(KeePassXCOpens(db, "pw-one", home));
  SaveScreenshot(*window, "keepass-created");

  // Cancelled panels send nothing.
  const int64_t sent = model->core.get().serial;
  k.file_button()->click();
  k.key_button()->click();
  Turn(4);
  EXPECT_EQ(model->core.get().serial, sent);

  // Only the password changes between these attempts. The form still holds the database it
  // created, so no path is picked again.
  k.password()->setText("not-it");
  Outcome refused = Press(f, f.primary_button());
  ASSERT_TRUE(refused.error.has_value());
  EXPECT_NE(refused.error->find("wrong master password or key file"), std::string::npos) << *refused.error;
  EXPECT_FALSE(refused.secrets_empty) << "kept for another try";
  SaveScreenshot(*window, "keepass-refused");

  k.password()->setText("pw-one");
  Outcome added = Press(f, f.primary_button());
  EXPECT_EQ(added.error, std::nullopt);
  EXPECT_TRUE(added.secrets_empty);
  ASSERT_EQ(model->selection.get()->kind, Kind::kAccount);
  // The id is taken from the selection rather than spelled out. The label checked below comes from
  // the file name: Passwords.kdbx gives "Passwords".
  const ConnectorStatus* account = model->connector(model->selection.get()->value);
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(account->label, "Passwords");
  EXPECT_EQ(account->kind, "keepass");
}

TEST_F(AccountsEndToEnd, ADemoAccountNamedInGermanAndAPathThatIsNotText) {
  AddAccountView& f = Open("fake");
  f.name_field()->setText("B\u00FCro 2");
  Q_EMIT f.name_field()->textEdited(f.name_field()->text());
  Outcome ok = Press(f, f.primary_button());
  EXPECT_EQ(ok.error, std::nullopt);
  // The id is a plain form of the name: "Büro 2" loses its umlaut and capital, and the space
  // becomes a hyphen, giving "buro-2". The label keeps the name as typed.
  EXPECT_EQ(model->selection.get(), (SettingsPane{Kind::kAccount, "buro-2"}));
  ASSERT_NE(model->connector("buro-2"), nullptr);
  EXPECT_EQ(model->connector("buro-2")->label, "B\u00FCro 2");

  // A database path that is not UTF-8: the link refuses to write it, the banner says so.
  AddAccountView& k = Open("keepass");
  const size_t before = model->status.get()->connectors.size();
  // The bytes 0xff and 0xfe never occur in valid UTF-8, though a Linux file name may contain them.
  desktop.panels->answers = {std::string("/tmp/not-text-\xff\xfe.kdbx")};
  k.keepass()->file_button()->click();
  k.keepass()->password()->setText("x");
  Outcome refused = Press(k, k.primary_button());
  ASSERT_TRUE(refused.error.has_value());
  EXPECT_FALSE(refused.error->empty());
  std::cerr << "refused with: " << *refused.error << "\n";
  // The refusal must leave no half-made account, and the model must still be ready afterwards, so
  // one unsendable request does not cost the user the connection.
  EXPECT_EQ(model->status.get()->connectors.size(), before);
  EXPECT_EQ(model->phase.get(), PasswordsPhase::kReady);
  SaveScreenshot(*window, "keepass-path-not-text");
}

}  // namespace
}  // namespace vn::app
