/*
 * Shows one page widget for the model's current step and replaces it when the data it was built
 * from changes. A change in the setup model runs Refresh, which compares the step and PageKey with
 * those of the last build. If both match, the page updates itself in place; otherwise a new page
 * takes its slot in the column. Changes in the app model only refresh the page on show.
 */
#include "setupui/setup_view.h"

#include <QKeyEvent>

#include "setupui/setup_pages.h"

namespace vn::app {

using Step = SetupModel::Step;

namespace setupui {

using Step = SetupModel::Step;

std::string BookmarkCount(int64_t n) { return n == 1 ? "1 bookmark" : std::to_string(n) + " bookmarks"; }

std::string DoneSummary(const SetupModel& setup) {
  // Skipping Safari is tested first, so it decides the text even when joining an account. PageKey
  // includes this text, so a different summary rebuilds the done page.
  if (setup.safariSkipped) {
    return "Vantrel is set up on this Mac without Safari's bookmarks. To keep passwords in step, open Vantrel from the "
           "menu bar and choose Add Source. You can turn Safari on there too.";
  }
  if (setup.mode == SetupModel::Mode::kJoin) {
    return setup.replaced
               ? "This Mac's Safari is now part of your Vantrel account. Vantrel asks you once more, then "
                 "Safari shows your Vantrel bookmarks."
               : "This Mac's Safari is now part of your Vantrel account. Safari's bookmarks and your Vantrel "
                 "bookmarks merge in the first sync.";
  }
  return "Your Vantrel account is ready, with Safari's bookmarks in it. Add your other browsers with the same 24 "
         "words.";
}

}  // namespace setupui

SetupView::SetupView(SetupModel& setup, Hooks hooks, QWidget* parent)
    : QWidget(parent), setup_(setup), hooks_(std::move(hooks)) {
  setObjectName("setupView");
  setAccessibleName("Set Up Vantrel");
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  column_->setSpacing(kSpacing);
  setFixedWidth(kWidth);
  setMinimumHeight(kMinHeight);
  // The callback may outlive the view. It holds its own share of the flag, which the destructor
  // sets to false, and tests it before touching any member.
  setup_.changes.OnChanged([this, alive = alive_] {
    if (*alive) Refresh();
  });
  setup_.app().changes.OnChanged([this, alive = alive_] {
    if (*alive && page_) page_->Refresh();
  });
  // Step and key are recorded along with the first page, so a Refresh with nothing changed keeps
  // that page.
  shown_ = setup_.step;
  key_ = PageKey();
  page_ = MakePage(shown_);
  column_->addWidget(page_);
}

SetupView::~SetupView() { *alive_ = false; }

setupui::StepPage* SetupView::MakePage(SetupModel::Step step) {
  using namespace setupui;
  switch (step) {
    case Step::kWelcome:
      return NewWelcomePage(setup_, hooks_.perform, this);
    case Step::kShowWords:
      return NewShowWordsPage(setup_, this);
    case Step::kConfirmWords:
      return NewConfirmWordsPage(setup_, hooks_.perform, this);
    case Step::kJoin:
      return NewJoinPage(setup_, hooks_.perform, hooks_.picker, this);
    case Step::kFolder:
      return NewFolderPage(setup_, hooks_.perform, this);
    case Step::kJoinChoice:
      return NewJoinChoicePage(setup_, hooks_.perform, this);
    case Step::kAllow:
      return NewAllowPage(setup_, hooks_.perform, this);
    case Step::kDone:
      return NewDonePage(setup_, this);
  }
  // Reached only if the step holds a value outside the cases above.
  return NewDonePage(setup_, this);
}

// What a step's page is built from; the page is built again when it changes.
std::string SetupView::PageKey() const {
  const SetupModel& s = setup_;
  std::string key = std::to_string(static_cast<int>(s.step.get()));
  // Only data a page can't update in place belongs here. For the join choice with 214 bookmarks
  // and iCloud on, the key is the step's number followed by " 214 icloud"; a new count therefore
  // rebuilds the page.
  switch (s.step.get()) {
    case Step::kShowWords:
      for (const auto& w : s.words.get()) key += " " + w;
      key += "|" + s.kit.get().value_or("");
      break;
    case Step::kConfirmWords:
      for (int i : s.checkIndices.get()) key += " " + std::to_string(i);
      break;
    case Step::kJoinChoice:
      key += " " + std::to_string(s.safariBookmarks.get()) + (s.iCloud ? " icloud" : "");
      break;
    case Step::kDone:
      key += setupui::DoneSummary(s) + (s.iCloud ? " icloud" : "") +
             (s.automation.get() && s.automation.get()->kind == TriggerResult::Case::kOk ? " ok" : "");
      break;
    default:
      break;
  }
  return key;
}

void SetupView::Refresh() {
  if (setup_.step.get() == shown_ && page_ != nullptr && PageKey() == key_) {
    page_->Refresh();
    return;
  }
  shown_ = setup_.step;
  key_ = PageKey();
  setupui::StepPage* next = MakePage(shown_);
  if (page_ != nullptr) {
    // replaceWidget hands back the old layout item, which the caller must delete. The old page
    // itself is not deleted by this.
    delete column_->replaceWidget(page_, next);
    page_->hide();
    // Deletion waits for the event loop, so a handler of the old page still on the call stack
    // keeps its object.
    page_->deleteLater();
  } else {
    column_->addWidget(next);
  }
  page_ = next;
  page_->show();
  if (page_->forward()) page_->forward()->setFocus();
}

void SetupView::keyPressEvent(QKeyEvent* e) {
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && page_ && page_->forward()) {
    // With the forward button disabled, Return does nothing but is still accepted, so it does not
    // travel on to the parent widget.
    if (page_->forward()->isEnabled()) page_->forward()->click();
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

}  // namespace vn::app
