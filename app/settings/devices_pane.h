// The devices pane: every device of the account this computer belongs to, in the core's order,
// this Mac marked, each with when it was last online and when it joined. Read-only; the list is
// refreshed each time the pane comes on screen.
//
// The rows are one list view over a list model, drawn by a delegate, so a thousand devices cost
// a thousand short records, not a thousand sets of widgets (bench/devices_pane_bench.cpp measures
// it against a bare column of labels).
#pragma once

#include <QAbstractListModel>
#include <QLabel>
#include <QListView>
#include <QStyledItemDelegate>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "coreclient/date_texts.h"
#include "coreclient/records.h"
#include "settings/lifetime.h"
#include "settings/settings_detail_view.h"

namespace vn::app {

class FormPane;
class FormSection;

// What one row shows.
struct DeviceRow {
  std::string name;  // as the core gives it
  bool this_mac = false;
  std::string symbol;                 // "laptopcomputer" for this Mac, "globe" otherwise
  std::optional<std::string> online;  // Device::OnlineText
  std::optional<std::string> added;   // "Added " and the medium date
  friend bool operator==(const DeviceRow&, const DeviceRow&) = default;
};

// "Added " and the date of `added` (an RFC 3339 time, with or without fractional seconds);
// nothing when it is absent or unreadable.
std::optional<std::string> AddedLine(const std::optional<std::string>& added, const DateTexts& dates);
std::vector<DeviceRow> DeviceRowsOf(const std::vector<Device>& devices, const Clock& clock, std::string_view locale,
                                    const DateTexts& dates);
// The text in place of an empty list: "Loading…" with an account, else "Not set up yet".
std::string NoDevicesText(const std::optional<CoreStatus>& status);

class DevicesListModel final : public QAbstractListModel {
 public:
  enum Role { kThisMacRole = Qt::UserRole + 1, kSymbolRole, kOnlineRole, kAddedRole };
  void Set(std::vector<DeviceRow> rows);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  const std::vector<DeviceRow>& rows() const { return rows_; }

 private:
  std::vector<DeviceRow> rows_;
};

// Draws a row: the symbol, the name (one line, elided) with "This Mac" under it for this Mac,
// and at the trailing end the online text over the "Added" line.
class DeviceRowDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class DevicesPane final : public DetailPane {
 public:
  static constexpr const char* kFootNote =
      "Every browser and device that shares your bookmarks. Add another one with your 24 recovery words.";

  // `zone`: the time zone of the dates (an IANA name); empty: the user's.
  explicit DevicesPane(SettingsContext& ctx, std::string zone = "", QWidget* parent = nullptr);
  void Update(const PaneInput&) override { Refresh(); }
  void Refresh();

  FormSection* section() const { return section_; }
  QLabel* empty_label() const { return empty_; }  // shown while the list is empty
  QListView* list() const { return list_; }
  DevicesListModel* rows() const { return rows_; }
  // The refresh started when the pane came on screen.
  const KeyedJob& refresh_job() const { return refresh_; }

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  SettingsContext& ctx_;
  DateTexts dates_;
  KeyedJob refresh_;
  FormPane* pane_;
  FormSection* section_;
  QLabel* empty_;
  QListView* list_;
  DevicesListModel* rows_;
};

}  // namespace vn::app
