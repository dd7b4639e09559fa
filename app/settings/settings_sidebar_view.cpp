#include "settings/settings_sidebar_view.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "brand/brand.h"
#include "brand/icons.h"
#include "model/app_model.h"
#include "model/passwords_model.h"
#include "ui/passwords/status_dot.h"

namespace vn::app {

namespace {

constexpr int kIndent = 14;
constexpr int kIconSize = 16;
constexpr double kDotSize = 8;

QFont Scaled(QFont f, double scale) {
  f.setPointSizeF(f.pointSizeF() * scale);
  return f;
}

}  // namespace

SidebarRow::SidebarRow(const SidebarEntry& e, QWidget* parent) : QWidget(parent) {
  setObjectName("sidebarRow");
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(e.indented ? 6 + kIndent : 6, 3, 8, 3);
  h->setSpacing(6);
  icon_ = new QLabel(this);
  icon_->setObjectName("symbol");
  icon_->setPixmap(SymbolIcon(e.symbol).pixmap(kIconSize, kIconSize));
  icon_->setFixedSize(kIconSize, kIconSize);
  h->addWidget(icon_);
  title_ = new ElidedLabel(e.title, Qt::ElideRight, this);
  title_->setObjectName("title");
  title_->setMinimumWidth(24);
  if (e.dimmed || e.secondary) Secondary(title_);
  h->addWidget(title_, 1);
  h->addSpacing(4);
  if (e.detail) {
    detail_ = PlainLabel(*e.detail, this);
    detail_->setObjectName("detail");
    detail_->setFont(brand::MonospacedDigits(brand::Styled(detail_->font(), brand::TextStyle::kCaption)));
    Secondary(detail_);
    h->addWidget(detail_);
  }
  if (e.health) {
    dot_ = new StatusDot(*e.health, kDotSize, this);
    dot_->setObjectName("dot");
    h->addWidget(dot_);
  }
}

SettingsSidebar::SettingsSidebar(AppModel& app, PasswordsModel& passwords, QWidget* parent)
    : QWidget(parent), app_(app), passwords_(passwords) {
  setObjectName("settingsSidebar");
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);

  auto* header = new QWidget(this);
  header->setObjectName("sidebarHeader");
  auto* h = new QHBoxLayout(header);
  h->setContentsMargins(14, 4, 14, 10);
  h->setSpacing(10);
  h->addWidget(new LogoView(32, header));
  auto* texts = new QVBoxLayout();
  texts->setSpacing(1);
  auto* name_row = new QHBoxLayout();
  name_row->setSpacing(6);
  QLabel* name = PlainLabel("Vantrel", header);
  name->setObjectName("productName");
  brand::SetTextStyle(name, brand::TextStyle::kHeadline);
  name_row->addWidget(name);
  badge_ = PlainLabel("DEMO", header);
  badge_->setObjectName("demoBadge");
  QFont bf = Scaled(badge_->font(), 0.7);
  bf.setBold(true);
  badge_->setFont(bf);
  badge_->setStyleSheet(
      "QLabel#demoBadge { border: 1px solid palette(placeholder-text); border-radius: 3px; "
      "padding: 1px 4px; }");
  name_row->addWidget(badge_);
  name_row->addStretch(1);
  texts->addLayout(name_row);
  status_ = new ElidedLabel("", Qt::ElideRight, header);
  status_->setObjectName("statusLine");
  brand::SetTextStyle(status_, brand::TextStyle::kCaption);
  Secondary(status_);
  texts->addWidget(status_);
  h->addLayout(texts, 1);
  v->addWidget(header);

  list_ = new QListWidget(this);
  list_->setObjectName("sidebarList");
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setUniformItemSizes(false);
  v->addWidget(list_, 1);

  // A click (or the keyboard) assigns the selection once; no selection clears it.
  QObject::connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
    const QList<QListWidgetItem*> chosen = list_->selectedItems();
    if (chosen.isEmpty()) {
      passwords_.selection = std::nullopt;
      return;
    }
    const int row = list_->row(chosen.front());
    if (row >= 0 && static_cast<size_t>(row) < entries_.size()) passwords_.selection = entries_[row].pane;
  });
  Refresh();
}

void SettingsSidebar::Refresh() {
  badge_->setVisible(app_.isDemo.get());
  status_->SetFullText(app_.statusLine());
  ModelSidebarLooks looks(passwords_);
  SidebarInput in;
  in.core = &app_.status.get();
  in.bookmarks = app_.BookmarksHealth();
  in.passwords = &passwords_.status.get();
  in.selection = &passwords_.selection.get();
  std::vector<SidebarEntry> entries = SidebarEntries(in, looks);
  if (!built_ || entries != entries_) {
    entries_ = std::move(entries);
    Rebuild();
  }
  ShowSelection();
}

void SettingsSidebar::Rebuild() {
  built_ = true;
  ++rebuilds_;
  const QSignalBlocker block(list_);
  list_->clear();
  for (const SidebarEntry& e : entries_) {
    auto* item = new QListWidgetItem(list_);
    item->setText(QString());
    auto* row = new SidebarRow(e);
    item->setSizeHint(QSize(0, std::max(row->sizeHint().height(), 24)));
    item->setToolTip(QString::fromStdString(e.title));
    list_->setItemWidget(item, row);
  }
}

void SettingsSidebar::ShowSelection() {
  const QSignalBlocker block(list_);
  const std::optional<SettingsPane>& s = passwords_.selection.get();
  const int row = s ? RowOf(*s) : -1;
  if (row < 0) {
    list_->clearSelection();
    list_->setCurrentRow(-1);
    return;
  }
  if (list_->currentRow() != row || !list_->item(row)->isSelected()) list_->setCurrentRow(row);
}

int SettingsSidebar::RowOf(const SettingsPane& pane) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].pane == pane) return static_cast<int>(i);
  return -1;
}

SidebarRow* SettingsSidebar::Row(int i) const {
  QListWidgetItem* item = list_->item(i);
  return item ? static_cast<SidebarRow*>(list_->itemWidget(item)) : nullptr;
}

}  // namespace vn::app
