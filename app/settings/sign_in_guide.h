// The views that explain how an account signs in: a comparison cell's verdict, the chooser of a
// 1Password account's sign-in method, the comparison of the three methods, one method's summary
// as form rows, and the four bullets on how a Bitwarden account signs in. They read their inputs
// and write the chooser's binding; nothing else.
#pragma once

#include <QLabel>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "model/add_account.h"
#include "settings/form.h"

namespace vn::app {

// The verdict's symbol in its tint beside the cell's wrapping text; one accessible element named
// `accessible`.
class VerdictLabel final : public QWidget {
 public:
  VerdictLabel(const SignInFact::Cell& cell, const std::string& accessible, QWidget* parent = nullptr);
  QLabel* text_label() const { return text_; }
  QLabel* symbol_label() const { return symbol_; }

 private:
  QLabel* symbol_;
  QLabel* text_;
};
QColor VerdictTint(Verdict v);

// The methods as a radio list; with `show_label` under the title "Sign-in method".
class SignInMethodChooser final : public QWidget {
 public:
  SignInMethodChooser(Binding<std::string> selection, const std::vector<SignInMethod>& methods, bool show_label,
                      QWidget* parent = nullptr);
  void Refresh() { list_->Refresh(); }
  ChoiceList* list() const { return list_; }
  const std::vector<SignInMethod>& methods() const { return methods_; }

 private:
  std::vector<SignInMethod> methods_;
  ChoiceList* list_;
};

// The seven facts for all three methods, a column per method whatever a chooser offers.
class SignInComparison final : public QWidget {
 public:
  SignInComparison(std::optional<SignInMethod> highlight, const std::string& highlight_text, QWidget* parent = nullptr);
  int columns() const { return 3; }
  // The column marked, if any.
  std::optional<SignInMethod> highlighted() const { return highlight_; }
  QLabel* mark() const { return mark_; }  // null without a highlight
  const std::vector<VerdictLabel*>& cells() const { return cells_; }

 private:
  std::optional<SignInMethod> highlight_;
  QLabel* mark_ = nullptr;
  std::vector<VerdictLabel*> cells_;
};

// The method's best-for line, then a row per fact, added to `section`.
void AddSignInSummary(FormSection& section, SignInMethod method);

// Four bullets with symbols; bold only where the literals mark it.
class BitwardenGuideList final : public QWidget {
 public:
  explicit BitwardenGuideList(QWidget* parent = nullptr);
  const std::vector<QLabel*>& bullets() const { return bullets_; }

 private:
  std::vector<QLabel*> bullets_;
};

}  // namespace vn::app
