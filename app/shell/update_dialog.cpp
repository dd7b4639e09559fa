/*
 * Keeps one dialog and refills it for each message the updater wants shown. The public methods
 * choose the texts and handlers, and Show stores them and brings the window up. Button clicks and
 * the dialog's finished signal then run the stored callbacks, each moved out of its member first
 * so that it runs once. A question puts its reply behind both buttons and on_close_, and a click
 * clears on_close_ so that closing cannot answer again.
 */
#include "shell/update_dialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "brand/brand.h"

namespace vn::app {

UpdateDialog::UpdateDialog(std::function<void(const std::string&)> openUrl, std::function<void()> closed)
    : dialog_(std::make_unique<QDialog>()), open_url_(std::move(openUrl)), closed_(std::move(closed)) {
  dialog_->setWindowTitle("Software Update");
  auto* row = new QHBoxLayout(dialog_.get());
  row->setContentsMargins(20, 20, 20, 16);
  row->setSpacing(16);
  row->addWidget(new LogoView(64, dialog_.get()), 0, Qt::AlignTop);
  auto* v = new QVBoxLayout();
  title_ = new QLabel(dialog_.get());
  // Plain text, because the messages carry versions, paths and errors: by default Qt would render
  // a string that looks like markup as rich text.
  title_->setTextFormat(Qt::PlainText);
  QFont f = title_->font();
  f.setBold(true);
  title_->setFont(f);
  text_ = new QLabel(dialog_.get());
  text_->setTextFormat(Qt::PlainText);
  text_->setWordWrap(true);
  text_->setMinimumWidth(340);
  v->addWidget(title_);
  v->addWidget(text_);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  secondary_ = new QPushButton(dialog_.get());
  primary_ = new QPushButton(dialog_.get());
  primary_->setDefault(true);
  buttons->addWidget(secondary_);
  buttons->addWidget(primary_);
  v->addLayout(buttons);
  row->addLayout(v, 1);
  QObject::connect(primary_, &QPushButton::clicked, dialog_.get(), [this] {
    // The handler is moved out before it runs because it may lead to another Show, which assigns a
    // new on_primary_. on_close_ is cleared before the call too: clearing it afterwards would drop
    // a callback installed meanwhile.
    auto fn = std::exchange(on_primary_, nullptr);
    on_close_ = nullptr;
    if (fn) fn();
  });
  QObject::connect(secondary_, &QPushButton::clicked, dialog_.get(), [this] {
    auto fn = std::exchange(on_secondary_, nullptr);
    on_close_ = nullptr;
    if (fn) fn();
  });
  QObject::connect(dialog_.get(), &QDialog::finished, dialog_.get(), [this] {
    // A button has already cleared on_close_, so it runs only when the dialog was closed without a
    // choice.
    if (auto fn = std::exchange(on_close_, nullptr)) fn();
    if (closed_) closed_();
  });
}

UpdateDialog::~UpdateDialog() = default;

QString UpdateDialog::message() const { return title_->text() + "\n" + text_->text(); }

// An empty label hides its button; on_close_ is left to the caller.
void UpdateDialog::Show(const std::string& title, const std::string& text, const std::string& primary,
                        std::function<void()> onPrimary, const std::string& secondary,
                        std::function<void()> onSecondary) {
  title_->setText(QString::fromStdString(title));
  text_->setText(QString::fromStdString(text));
  primary_->setText(QString::fromStdString(primary));
  primary_->setVisible(!primary.empty());
  primary_->setEnabled(true);
  secondary_->setText(QString::fromStdString(secondary));
  secondary_->setVisible(!secondary.empty());
  on_primary_ = std::move(onPrimary);
  on_secondary_ = std::move(onSecondary);
  dialog_->show();
  dialog_->raise();
  dialog_->activateWindow();
}

void UpdateDialog::ShowUpdateFound(const FeedItem& item, std::function<void(bool)> reply) {
  auto shared = std::make_shared<std::function<void(bool)>>(std::move(reply));
  on_close_ = [shared] { (*shared)(false); };
  Show(
      "Vantrel " + item.version + " is available",
      "Install it now? Vantrel restarts when the update is in place, and opens the window you have open.",
      "Install and Relaunch", [shared] { (*shared)(true); }, "Later",
      [this, shared] {
        // hide() does not emit finished, so "Later" gives its answer here and closed_ is not
        // called.
        dialog_->hide();
        (*shared)(false);
      });
  on_close_ = [shared] { (*shared)(false); };
}

void UpdateDialog::ShowUpToDate(const std::string& running) {
  Show(
      "You're up to date", "Vantrel " + running + " is the newest version.", "OK", [this] { dialog_->close(); }, "",
      nullptr);
}

void UpdateDialog::ShowError(const std::string& message) {
  Show(
      "Update failed", message, "OK", [this] { dialog_->close(); }, "", nullptr);
}

// With an empty productPage the only button is "OK", which just closes; otherwise the primary
// button opens the page first.
void UpdateDialog::ShowCannotInstall(const std::string& folder, const std::string& productPage) {
  Show(
      "Vantrel can't update itself here",
      "Vantrel is installed in " + folder +
          ", which it cannot change: update it the way you installed it (your package manager), or download the new "
          "version from the product page.",
      productPage.empty() ? "OK" : "Open Product Page",
      [this, productPage] {
        if (!productPage.empty() && open_url_) open_url_(productPage);
        dialog_->close();
      },
      productPage.empty() ? "" : "Close", [this] { dialog_->close(); });
}

void UpdateDialog::ShowInstalling(const std::string& version) {
  Show("Installing Vantrel " + version + "…", "Downloading and checking the update.", "", nullptr, "", nullptr);
}

void UpdateDialog::Dismiss() {
  // Cleared so that a question still open goes away without its reply being called.
  on_close_ = nullptr;
  dialog_->hide();
}

}  // namespace vn::app
