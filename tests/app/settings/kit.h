// What the pane kit's tests share: pictures rendered the kit's way into the screenshot folder and
// checked as every saved picture is, and the gallery of the kit's pieces.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QHBoxLayout>
#include <QImage>
#include <QPushButton>

#include "app/screenshots.h"
#include "brand/brand.h"
#include "settings/form.h"
#include "settings/snapshot.h"

namespace vn::app::testing {

inline QString ScreenshotDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  QString dir = QString(VN_BINDIR) + "/app-screenshots/" + info->test_suite_name() + "." + info->name();
  QDir().mkpath(dir);
  return dir;
}

// Renders the view with Snapshot::Render and checks the picture: written, not blank, and no
// layout finding on the tree it shows.
inline QImage RenderChecked(QWidget& view, const QString& name) {
  const QString path = ScreenshotDir() + "/" + name + ".png";
  QFile::remove(path);
  Snapshot::Render(view, path.toStdString(), Duration::zero());
  QImage img(path);
  EXPECT_FALSE(img.isNull()) << path.toStdString() << " was not written";
  EXPECT_FALSE(Blank(img)) << name.toStdString() << " is blank";
  ExpectNoLayoutFindings(view, name);
  return img;
}

// The state the gallery's bindings read.
struct GalleryState {
  bool open = true;
  bool closed = false;
  std::optional<bool> absent;  // never set: the disclosure reads its fallback
  std::string method;          // matches no choice: none is marked
};

inline std::unique_ptr<FormPane> MakeGallery(GalleryState& s) {
  auto pane = std::make_unique<FormPane>();
  pane->setObjectName("gallery");
  QLabel* title = PlainLabel("Add a Password Manager");
  title->setObjectName("title");
  QFont f = title->font();
  f.setPointSizeF(f.pointSizeF() * 1.4);
  f.setWeight(QFont::DemiBold);
  title->setFont(f);
  pane->AddWidget(title);

  auto* account = new FormSection("Account");
  account->AddRow(new LabeledRow("Sign-in method", "How Vantrel reaches this account on this computer.",
                                 new QPushButton("Change…")));
  auto* token = new SecretField("Access token");
  token->setObjectName("token");
  token->setText("ops_secret_token_value");
  token->setMinimumWidth(140);
  account->AddRow(new LabeledRow("Token", std::nullopt, token));
  auto* path = new ElidedLabel("/home/someone/Documents/Passwords/a-database-with-a-rather-long-name-family.kdbx",
                               Qt::ElideMiddle);
  path->setObjectName("path");
  path->setMinimumWidth(80);
  account->AddRow(new LabeledRow("File", std::nullopt, path));
  account->SetFooter(new FootNote("Credentials stay on this computer, encrypted."));
  pane->AddSection(account);

  auto* methods = new FormSection("Sign-in method");
  methods->AddRow(
      new ChoiceList({{"desktop", "1Password app", "Best for your own computer: approve with the app."},
                      {"service", "Service account", "Best for shared vaults and computers without the app."}},
                     {[&s] { return s.method; }, [&s](std::string v) { s.method = std::move(v); }}));
  pane->AddSection(methods);

  auto* more = new FormSection("Details");
  more->AddRow(new Disclosure("Open", PlainLabel("Shown because the flag is true."),
                              {[&s] { return s.open; }, [&s](bool v) { s.open = v; }}));
  more->AddRow(
      new Disclosure("Closed", PlainLabel("Never seen."), {[&s] { return s.closed; }, [&s](bool v) { s.closed = v; }}));
  more->AddRow(new Disclosure("Compare methods", PlainLabel("Open until someone closes it."),
                              OptionalFlag(s.absent, [] { return true; })));
  pane->AddSection(more);

  auto* bar = new QWidget();
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(new QPushButton("Cancel"));
  row->addStretch(1);
  auto* add = new QPushButton("Add Account");
  add->setObjectName("add");
  row->addWidget(add);
  pane->SetBar(bar);
  return pane;
}

}  // namespace vn::app::testing
