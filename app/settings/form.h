// The pieces every settings pane is made of: a scrolling column of sections with an optional bar
// pinned below it, sections of rows on a grouped card, rows with a title, an optional second
// line and trailing content, a disclosure, a list of choices that shows its binding, a one-line
// label that elides, and the field a secret is typed into.
//
// Texts are plain text everywhere: data is never read as markup. A fixed text that a pane marks
// as Markdown goes through MarkdownLabel; a fixed text that embeds data goes through
// EscapedRichText.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QToolButton>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "brand/brand.h"

class QVBoxLayout;
class QHBoxLayout;
class QAbstractButton;

namespace vn::app {

// Both directions of a value that lives elsewhere (a model's member, a view's own state).
template <class T>
struct Binding {
  std::function<T()> get;
  std::function<void(T)> set;
};

// A flag that is absent until someone sets it: reading gives the flag when present, else
// `fallback()`; writing stores it, and from then on the stored value holds.
Binding<bool> OptionalFlag(std::optional<bool>& flag, std::function<bool()> fallback);

// PlainLabel (brand/brand.h) for data and fixed texts.
// A fixed text written as Markdown (bold and code spans), wrapping. Never for data.
QLabel* MarkdownLabel(const std::string& markdown, QWidget* parent = nullptr);
// Draws the label's text in the secondary colour.
void Secondary(QLabel* label);
// HTML-escapes data for a fixed rich text that embeds it.
QString EscapedRichText(const std::string& data);

// ElidedLabel: brand/brand.h.

// A row of a section: the title, an optional second line under it (secondary, wrapping) and
// trailing content at the far end.
class LabeledRow final : public QWidget {
 public:
  LabeledRow(const std::string& title, std::optional<std::string> detail = std::nullopt, QWidget* trailing = nullptr,
             QWidget* parent = nullptr);
  QLabel* title() const { return title_; }
  QLabel* detail() const { return detail_; }  // null without a second line
  QWidget* trailing() const { return trailing_; }

 private:
  QLabel* title_;
  QLabel* detail_ = nullptr;
  QWidget* trailing_;
};

// A section: an optional header, its rows on a rounded card (thin lines between them) and an
// optional footer widget under the card.
class FormSection final : public QWidget {
 public:
  explicit FormSection(const std::string& header = "", QWidget* parent = nullptr);
  // Adds a row (any widget) to the card; returns it.
  QWidget* AddRow(QWidget* row);
  void SetFooter(QWidget* footer);
  QLabel* header() const { return header_; }
  QFrame* card() const { return card_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A separator shows only between two rows that show: a hidden row takes the line above it
  // along (or, first of those shown, the line below it).
  void FollowRows();
  QLabel* header_ = nullptr;
  QFrame* card_;
  QVBoxLayout* rows_;
  QVBoxLayout* column_;
  QWidget* footer_ = nullptr;
};

// A pane: a scrolling column of sections and, when given, a bar pinned below the scrolling area.
class FormPane final : public QWidget {
 public:
  explicit FormPane(QWidget* parent = nullptr);
  FormSection* AddSection(FormSection* section);
  // Any widget placed in the column as it is (a header, a banner).
  QWidget* AddWidget(QWidget* w);
  void SetBar(QWidget* bar);
  QScrollArea* scroll() const { return scroll_; }
  QWidget* column() const { return column_; }
  QWidget* bar() const { return bar_; }
  // The whole column and the bar, so a picture of the pane shows every section.
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override;
  QSize sizeHint() const override;

 private:
  QScrollArea* scroll_;
  QWidget* column_;
  QVBoxLayout* sections_;
  QVBoxLayout* outer_;
  QWidget* bar_ = nullptr;
};

// An arrow button with a title and the content it opens. The open state is the binding's: a
// press writes the opposite of what the binding reads, and the view follows what it then reads.
class Disclosure final : public QWidget {
 public:
  Disclosure(const std::string& title, QWidget* content, Binding<bool> binding, QWidget* parent = nullptr);
  // Reads the binding again (after the value changed elsewhere).
  void Refresh();
  bool open() const { return open_; }
  QToolButton* button() const { return button_; }
  QWidget* content() const { return content_; }

 private:
  QToolButton* button_;
  QWidget* content_;
  Binding<bool> binding_;
  bool open_ = false;
};

// Flat rows, one per choice, each with a radio mark, a title and a wrapping second line. Which
// row looks marked comes only from the binding: a press writes the row's value (also on the
// marked row) and never marks the row itself; Refresh() shows what the binding reads.
class ChoiceList final : public QWidget {
 public:
  struct Choice {
    std::string value;
    std::string title;
    std::string detail;
  };
  ChoiceList(std::vector<Choice> choices, Binding<std::string> selection, QWidget* parent = nullptr);
  void Refresh();
  // The marked row's value; nothing when none is.
  std::optional<std::string> Marked() const;
  QAbstractButton* Row(size_t i) const { return rows_.at(i); }

 private:
  std::vector<Choice> choices_;
  Binding<std::string> selection_;
  std::vector<QAbstractButton*> rows_;
};

// The field a secret is typed into: its text is never shown, dumped or read out by assistive
// technology, and leaves it through Take() only.
class SecretField final : public QLineEdit {
 public:
  explicit SecretField(const std::string& placeholder = "", QWidget* parent = nullptr);
  // The text, after which the field is empty and holds no undo of it.
  std::string Take();
  bool empty() const { return text().isEmpty(); }
};

}  // namespace vn::app
