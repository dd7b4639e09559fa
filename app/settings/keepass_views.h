// Pointing a KeePass account at its database and key file: the three panels (choose a database,
// choose a key file, pick where a new database goes), the KeePass section of the add form, and
// the "File" section of a KeePass account's page. None of them talks to the service: choices
// come back through bindings and actions, and the host decides what they lead to. A cancelled
// panel changes nothing; no path is checked here.
#pragma once

#include <QPushButton>
#include <QToolButton>
#include <functional>
#include <optional>
#include <string>

#include "brand/brand.h"
#include "pwlink/records.h"
#include "settings/form.h"
#include "settings/lifetime.h"
#include "settings/panels.h"

class QAction;
class QMenu;

namespace vn::app {

class Workspace;

namespace keepass_panels {
PanelRequest ChooseDatabase();
PanelRequest ChooseKeyFile();
PanelRequest NewDatabaseLocation();
}  // namespace keepass_panels

// The add form's KeePass section. The master password is typed into password(); the host reads
// it from there.
class KeePassAddFields final : public QWidget {
 public:
  KeePassAddFields(Binding<std::optional<std::string>> file, Binding<std::optional<std::string>> key_file,
                   Panels& panels, std::function<void(std::string)> create, QWidget* parent = nullptr);
  // Reads the bindings, the password field and `working` again.
  void Refresh(bool working);
  SecretField* password() const { return password_; }
  FormSection* section() const { return section_; }
  QLabel* file_label() const { return file_label_; }
  QPushButton* file_button() const { return file_button_; }
  QLabel* key_label() const { return key_label_; }
  QPushButton* key_button() const { return key_button_; }
  QPushButton* remove_key_button() const { return remove_key_; }
  Disclosure* new_database() const { return new_database_; }
  QPushButton* create_button() const { return create_button_; }

 private:
  Binding<std::optional<std::string>> file_;
  Binding<std::optional<std::string>> key_file_;
  Panels& panels_;
  std::function<void(std::string)> create_;
  FormSection* section_;
  QLabel* file_label_;
  QPushButton* file_button_;
  SecretField* password_;
  QLabel* key_label_;
  QPushButton* key_button_;
  QPushButton* remove_key_;
  bool new_database_open_ = false;
  Disclosure* new_database_;
  QPushButton* create_button_;
  bool working_ = false;
  ViewGuard guard_;
};

// A KeePass account's "File" section: the database and key file in use, "Show in Folder", the
// choose button and the "Key File" menu. `update` gets the changed account and the sentence to
// show once it is saved.
class KeePassFileSection final : public QWidget {
 public:
  using Update = std::function<void(ConnectorConfig, std::string)>;
  KeePassFileSection(const ConnectorStatus& connector, bool working, Panels& panels, Workspace& workspace,
                     Update update, QWidget* parent = nullptr);
  void Set(const ConnectorStatus& connector, bool working);
  FormSection* section() const { return section_; }
  ElidedLabel* database_path() const { return database_; }
  QLabel* key_file_label() const { return key_; }
  QPushButton* reveal_button() const { return reveal_; }
  QPushButton* choose_button() const { return choose_; }
  QToolButton* key_menu_button() const { return key_menu_button_; }
  QAction* choose_key_action() const { return choose_key_; }
  QAction* drop_key_action() const { return drop_key_; }

  // The changes the actions send (without their panel).
  static ConnectorConfig WithDatabase(const ConnectorStatus& c, const std::string& path);
  static ConnectorConfig WithKeyFile(const ConnectorStatus& c, const std::string& key_file);

 private:
  ConnectorStatus connector_;
  bool working_ = false;
  Panels& panels_;
  Workspace& workspace_;
  Update update_;
  FormSection* section_;
  ElidedLabel* database_;
  QLabel* key_;
  QPushButton* reveal_;
  QPushButton* choose_;
  QToolButton* key_menu_button_;
  QMenu* key_menu_;
  QAction* choose_key_;
  QAction* drop_key_;
  ViewGuard guard_;
};

}  // namespace vn::app
