/*
 * Builds the widgets that help the user choose a way to sign in: a chooser, a comparison table, a
 * one-method summary and a list of notes on Bitwarden. Table and summary both walk
 * SignInFact::All(), so they show the same facts in the same order, and both use VerdictLabel, a
 * tinted symbol beside wrapping text, as their cell. The widgets are filled in while being built,
 * and nothing here updates their texts later.
 */
#include "settings/sign_in_guide.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "brand/brand.h"
#include "brand/icons.h"

namespace vn::app {

namespace {

// Side of the square symbols, in pixels. SignInComparison adds it to its width sums, so a change
// here moves the column minimums too.
constexpr int kSymbolPx = 14;

QLabel* Symbol(const std::string& name, QColor ink, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setPixmap(SymbolPixmap(name, kSymbolPx, ink));
  l->setFixedSize(kSymbolPx, kSymbolPx);
  l->setAccessibleName("");
  return l;
}

}  // namespace

QColor VerdictTint(Verdict v) {
  switch (v) {
    case Verdict::kYes:
      return brand::Green();
    case Verdict::kNo:
      return brand::Red();
    case Verdict::kPartly:
      return brand::Orange();
  }
  return brand::Secondary();
}

VerdictLabel::VerdictLabel(const SignInFact::Cell& cell, const std::string& accessible, QWidget* parent)
    : QWidget(parent) {
  setObjectName("verdict");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  // SignInComparison counts this gap as the 5 in kSymbolPx + 5; change both together.
  row->setSpacing(5);
  symbol_ = Symbol(std::string(VerdictSymbol(cell.verdict)), VerdictTint(cell.verdict), this);
  text_ = PlainLabel(cell.text, this);
  text_->setWordWrap(true);
  brand::SetTextStyle(text_, brand::TextStyle::kCallout);
  row->addWidget(symbol_, 0, Qt::AlignTop);
  row->addWidget(text_, 1, Qt::AlignTop);
  AlignOnFirstLine(symbol_, kSymbolPx, text_);
  // One element for assistive technology: the children say nothing of their own.
  setAccessibleName(QString::fromStdString(accessible));
  text_->setAccessibleName(QString::fromStdString(accessible));
}

// Offers just the methods passed in, in their order, each with its raw value, title and advice.
// ChoiceList receives the selection binding, so this widget handles no clicks itself.
SignInMethodChooser::SignInMethodChooser(Binding<std::string> selection, const std::vector<SignInMethod>& methods,
                                         bool show_label, QWidget* parent)
    : QWidget(parent), methods_(methods) {
  setObjectName("signInChooser");
  std::vector<ChoiceList::Choice> choices;
  for (SignInMethod m : methods)
    choices.push_back({std::string(RawValue(m)), std::string(Title(m)), std::string(BestFor(m))});
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  if (show_label) {
    QLabel* title = PlainLabel("Sign-in method", this);
    title->setObjectName("chooserTitle");
    col->addWidget(title);
  }
  list_ = new ChoiceList(std::move(choices), std::move(selection), this);
  col->addWidget(list_);
}

SignInComparison::SignInComparison(std::optional<SignInMethod> highlight, const std::string& highlight_text,
                                   QWidget* parent)
    : QWidget(parent), highlight_(highlight) {
  setObjectName("signInComparison");
  // A column of rows, each a title cell and one cell per method. Every cell takes its share of
  // the width by stretch alone (its own width is ignored), so the columns line up from row to
  // row and each wrapping cell gets the height it needs at that width.
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  auto row_of = [this, col] {
    auto* row = new QHBoxLayout();
    row->setSpacing(14);
    col->addLayout(row);
    return row;
  };
  // Per column: its cells, and the widest word any of them must fit on one line.
  std::array<std::vector<QWidget*>, 4> columns;
  // Index 0 is the title column and the methods follow from 1, so these arrays have room for three
  // methods; a fourth would index past the end.
  std::array<int, 4> widest{};
  // Splits only at spaces and keeps the widest word plus 2 px of slack. A 60 px word in a verdict
  // cell, with 19 for symbol and gap, asks for 81. The label must already have its final font, or
  // the wrong width is measured.
  auto fit = [&widest](size_t column, const QLabel* label, int extra) {
    const QFontMetrics fm(label->font());
    for (const QString& word : label->text().split(' ', Qt::SkipEmptyParts))
      widest[column] = std::max(widest[column], fm.horizontalAdvance(word) + extra + 2);
  };
  // The number of items already in the row is the column index, so cells must be added from left
  // to right, and fit() for a cell must run before cell() adds it.
  auto cell = [&columns](QHBoxLayout* row, QWidget* w) {
    columns[static_cast<size_t>(row->count())].push_back(w);
    QSizePolicy p = w->sizePolicy();
    p.setHorizontalPolicy(QSizePolicy::Ignored);
    p.setHorizontalStretch(1);
    p.setHeightForWidth(w->sizePolicy().hasHeightForWidth());
    w->setSizePolicy(p);
    row->addWidget(w, 1, Qt::AlignTop);
  };
  QHBoxLayout* header = row_of();
  // The empty first header cell: it holds the title column's place and sizes nothing.
  auto* corner = new QWidget(this);
  corner->setFixedHeight(1);
  cell(header, corner);
  for (SignInMethod m : kSignInMethods) {
    auto* head = new QWidget(this);
    auto* v = new QVBoxLayout(head);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(1);
    QLabel* title = PlainLabel(std::string(ShortTitle(m)), head);
    title->setWordWrap(true);
    brand::SetTextStyle(title, brand::TextStyle::kCallout, QFont::DemiBold);
    v->addWidget(title);
    fit(static_cast<size_t>(header->count()), title, 0);
    // An unset highlight equals no method, so then no column is marked and mark_ isn't assigned.
    if (highlight_ == m) {
      auto* mark = new SymbolText("largecircle.fill.circle", brand::Secondary(), highlight_text,
                                  brand::TextStyle::kCaption, std::nullopt, head);
      mark->setObjectName("highlight");
      Secondary(mark->textLabel());
      mark_ = mark->textLabel();
      v->addWidget(mark);
    }
    cell(header, head);
  }
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setStyleSheet(QString("color: %1").arg(brand::Quaternary().name(QColor::HexArgb)));
  col->addWidget(line);
  for (const SignInFact& fact : SignInFact::All()) {
    QHBoxLayout* row = row_of();
    QLabel* title = PlainLabel(fact.title, this);
    title->setWordWrap(true);
    brand::SetTextStyle(title, brand::TextStyle::kCallout, QFont::Medium);
    fit(0, title, 0);
    cell(row, title);
    for (SignInMethod m : kSignInMethods) {
      auto* verdict = new VerdictLabel(fact.Of(m), CellAccessibleName(fact, m), this);
      // Stored fact by fact, and within a fact method by method: with three methods, the second
      // fact's third cell is at index 1 * 3 + 2 = 5.
      cells_.push_back(verdict);
      fit(static_cast<size_t>(row->count()), verdict->text_label(), kSymbolPx + 5);
      cell(row, verdict);
    }
  }
  // The minimums wait until the whole table is measured, since the last row may hold the widest
  // word. Every cell of a column gets the same one, the corner included, so the columns stay
  // aligned when the width runs short.
  for (size_t c = 0; c < columns.size(); ++c)
    for (QWidget* w : columns[c]) w->setMinimumWidth(widest[c]);
}

// Shows one method's column of the comparison as form rows: the advice first, then each fact with
// its verdict.
void AddSignInSummary(FormSection& section, SignInMethod method) {
  QLabel* best = PlainLabel(std::string(BestFor(method)));
  best->setObjectName("bestFor");
  best->setWordWrap(true);
  brand::SetTextStyle(best, brand::TextStyle::kCallout);
  auto* holder = new QWidget();
  auto* h = new QHBoxLayout(holder);
  h->setContentsMargins(12, 8, 12, 8);
  h->addWidget(best);
  section.AddRow(holder);
  for (const SignInFact& fact : SignInFact::All()) {
    auto* cell = new VerdictLabel(fact.Of(method), CellAccessibleName(fact, method));
    // Moves only the text to the right; the symbol stays at the cell's left edge, since the text
    // label takes all the remaining width.
    cell->text_label()->setAlignment(Qt::AlignRight | Qt::AlignTop);
    cell->setMaximumWidth(320);
    section.AddRow(new LabeledRow(fact.title, std::nullopt, cell));
  }
}

BitwardenGuideList::BitwardenGuideList(QWidget* parent) : QWidget(parent) {
  setObjectName("bitwardenGuide");
  struct Bullet {
    const char* symbol;
    const char* text;
  };
  // The text is Markdown, so ** sets the bold lead-in, and the first field is a symbol name for
  // SymbolPixmap(). One more entry here makes one more row.
  static constexpr Bullet kBullets[] = {
      {"key",
       "**API key** (client_id and client_secret) only signs the Bitwarden CLI in to your account. It can't open "
       "your vault. It's kept on this Mac, encrypted."},
      {"lock",
       "**Master password** unlocks the vault. Vantrel hands it to the CLI and never stores it. It keeps the "
       "unlocked session (encrypted on this Mac) until you lock the account, so sync runs without you."},
      {"server.rack",
       "**Server**: leave it blank for bitwarden.com. For Vaultwarden or a self-hosted Bitwarden, enter its "
       "address."},
      {"tray.2",
       "**What syncs**: your personal vault and every collection you can see. Archiving in a shared collection only "
       "hides the item for you, so rules use the trash there by default."},
  };
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(6);
  for (const Bullet& b : kBullets) {
    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    QLabel* symbol = Symbol(b.symbol, brand::Secondary(), this);
    QLabel* text = MarkdownLabel(b.text, this);
    brand::SetTextStyle(text, brand::TextStyle::kCallout);
    row->addWidget(symbol, 0, Qt::AlignTop);
    row->addWidget(text, 1, Qt::AlignTop);
    AlignOnFirstLine(symbol, kSymbolPx, text);
    col->addLayout(row);
    bullets_.push_back(text);
  }
}

}  // namespace vn::app
