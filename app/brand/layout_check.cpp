/*
 * Walks a widget tree, compares each widget's geometry with the room it needs, and records what
 * does not fit. LayoutFindings runs one Checker over the root; its Visit recurses through the
 * shown children, hands windows, labels and controls to their own checks, and compares siblings
 * once they have all been visited. The findings gather in out, and Describe turns them into lines.
 * Geometry is read as it stands and no layout is activated here, so the view must be laid out
 * beforehand.
 */
#include "brand/layout_check.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSizeGrip>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>
#include <QWidget>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "brand/tree_dump.h"

namespace vn::app {

namespace {

using Kind = LayoutFinding::Kind;

std::string Step(const QWidget* w) {
  std::string s = WidgetClassName(w);
  if (!w->objectName().isEmpty()) s += "#" + w->objectName().toStdString();
  return s;
}

// Builds the path upwards from w and stops at the root or at the first window. A finding inside a
// popup therefore has a path that starts at the popup.
std::string Path(const QWidget* root, const QWidget* w) {
  std::string path = Step(w);
  for (const QWidget* p = w; p != root && p->parentWidget() != nullptr; p = p->parentWidget()) {
    if (p->isWindow()) break;
    path = Step(p->parentWidget()) + "/" + path;
  }
  return path;
}

std::string Size(QSize s) { return std::to_string(s.width()) + "×" + std::to_string(s.height()); }
std::string Rect(QRect r) { return Size(r.size()) + " at " + std::to_string(r.x()) + "," + std::to_string(r.y()); }

// A short quote of a label's text for the message.
std::string Quote(const QString& text) {
  QString t = text.simplified();
  // 39 characters and the ellipsis make 40 at most; simplified() has already folded line breaks,
  // so a finding stays on one line.
  if (t.size() > 40) t = t.left(39) + "…";
  return "\"" + t.toStdString() + "\"";
}

// For AutoText this asks the same Qt heuristic that QLabel uses, so the text is measured the way
// it is shown.
bool IsRich(const QLabel* l) {
  return l->textFormat() == Qt::RichText || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()));
}

// The widest line of the text laid out at `width`: wider than `width` only where a word (or, not
// wrapping, a whole line) does not fit.
double WidestLine(const QLabel* l, double width) {
  if (IsRich(l)) {
    QTextDocument doc;
    doc.setDefaultFont(l->font());
    // A QTextDocument has a margin by default, which would be counted as text width.
    doc.setDocumentMargin(0);
    QTextOption o(l->alignment());
    o.setWrapMode(l->wordWrap() ? QTextOption::WordWrap : QTextOption::NoWrap);
    doc.setDefaultTextOption(o);
    doc.setHtml(l->text());
    // A width of -1 means no limit, so an unwrapped line reports its full length.
    doc.setTextWidth(l->wordWrap() ? width : -1);
    return doc.idealWidth();
  }
  double widest = 0;
  // QTextLayout lays out a single paragraph and does not break at '\n', so the text is split
  // first.
  for (const QString& paragraph : l->text().split('\n')) {
    QTextLayout layout(paragraph, l->font());
    QTextOption o;
    o.setWrapMode(l->wordWrap() ? QTextOption::WordWrap : QTextOption::NoWrap);
    layout.setTextOption(o);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      // The width must be set before the next createLine, since it decides how much text this line
      // takes. WordWrap keeps a long word whole, so its natural width can exceed the given one,
      // which is what the caller looks for.
      line.setLineWidth(l->wordWrap() ? width : 1e9);
      widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
  }
  return widest;
}

// Whether part of w lies outside its parent, which cuts it off. Content scrolled inside a scroll
// area's viewport is meant to.
bool CutOffByParent(const QWidget* w) {
  const QWidget* parent = w->parentWidget();
  if (parent == nullptr || w->isWindow()) return false;
  // Scrolled content is a child of the viewport and so a grandchild of the scroll area, which is
  // why the parent's parent is examined.
  if (auto* area = qobject_cast<const QAbstractScrollArea*>(parent->parentWidget())) {
    if (area->viewport() == parent) return false;
  }
  // Both rectangles are in the parent's coordinates. A widget 20 px wide at x 90 in a parent 100
  // px wide is cut off.
  return !parent->rect().contains(w->geometry());
}

class Checker {
 public:
  explicit Checker(const QWidget* root) : root_(root) {}

  void Visit(const QWidget* w, bool isRoot) {
    // The root is checked even before it is shown; other windows only while they are visible.
    if (w->isWindow() && (isRoot || w->isVisible())) Window(w);
    if (auto* l = qobject_cast<const QLabel*>(w)) Label(l);
    if (qobject_cast<const QAbstractButton*>(w) != nullptr || qobject_cast<const QComboBox*>(w) != nullptr) Control(w);
    std::vector<const QWidget*> shown;
    for (const QObject* o : w->children()) {
      auto* c = qobject_cast<const QWidget*>(o);
      if (c == nullptr) continue;
      // Child windows have screen positions, so they are visited but kept out of the comparison
      // with siblings.
      if (c->isWindow()) {
        if (c->isVisible()) Visit(c, false);
        continue;
      }
      // Asks whether the child would show if w did, so a tree that is not on screen can be checked
      // too.
      if (!c->isVisibleTo(w)) continue;
      // A window's resize grip sits over its corner by design.
      if (qobject_cast<const QSizeGrip*>(c) == nullptr) shown.push_back(c);
      Visit(c, false);
    }
    Siblings(shown);
  }

  // In order of the visit: a widget's own findings, then those of its children, then the overlaps
  // between them.
  std::vector<LayoutFinding> out;

 private:
  void Add(Kind k, const QWidget* w, std::string detail) { out.push_back({k, Path(root_, w), std::move(detail)}); }

  void Window(const QWidget* w) {
    // A window that hosts a view drawn off screen (Snapshot) is on no screen.
    if (w->testAttribute(Qt::WA_DontShowOnScreen)) return;
    QScreen* screen = w->screen() != nullptr ? w->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect avail = screen->availableGeometry();
    const QRect frame = w->frameGeometry();
    // The position counts only for a visible window; a hidden one may still be moved, so just its
    // size is compared.
    if (w->isVisible()) {
      if (!avail.contains(frame)) {
        Add(Kind::kOffScreen, w,
            "the window (" + Rect(frame) + ") is not inside the screen's available area (" + Rect(avail) + ")");
      }
    } else if (frame.width() > avail.width() || frame.height() > avail.height()) {
      Add(Kind::kOffScreen, w,
          "the window (" + Size(frame.size()) + ") is larger than the screen's available area (" + Size(avail.size()) +
              ")");
    }
  }

  void Label(const QLabel* l) {
    if (l->text().isEmpty()) return;  // a picture
    const std::string quote = Quote(l->text());
    const bool elides = l->property(kElidesProperty).toBool();
    // Returns at once, because the later tests would report the same cause again.
    if (l->width() <= 0 || l->height() <= 0) {
      Add(Kind::kLabelNeedsRoom, l, quote + " has no room at all (" + Size(l->size()) + ")");
      return;
    }
    if (CutOffByParent(l)) {
      Add(Kind::kLabelNeedsRoom, l,
          quote + " is cut off by its parent (" + Rect(l->geometry()) + " in " + Size(l->parentWidget()->size()) + ")");
    }
    const int margin = l->margin();
    // contentsRect() leaves out the frame but not the label's margin, which is taken off on both
    // sides: 200 px with a margin of 8 leave 184.
    const double width = l->contentsRect().width() - 2 * margin;
    if (l->wordWrap()) {
      const int need = l->heightForWidth(l->width());
      if (need > l->height()) {
        Add(Kind::kLabelNeedsRoom, l,
            quote + " needs " + std::to_string(need) + " px of height at its width of " + std::to_string(l->width()) +
                " px, and has " + std::to_string(l->height()));
      }
    } else {
      const QSize hint = l->sizeHint();
      if (hint.height() > l->height()) {
        Add(Kind::kLabelNeedsRoom, l,
            quote + " needs " + std::to_string(hint.height()) + " px of height, and has " +
                std::to_string(l->height()));
      }
      if (!elides && hint.width() > l->width()) {
        Add(Kind::kLabelNeedsRoom, l,
            quote + " needs " + std::to_string(hint.width()) + " px of width, and has " + std::to_string(l->width()));
        // The size hint has already shown the text to be too wide; measuring the lines would
        // report it twice.
        return;
      }
    }
    // Eliding excuses a lack of width only; height and clipping have been tested by now.
    if (elides) return;
    const double widest = WidestLine(l, width);
    // Text widths are fractional. Against 120 px, a line of 120.2 rounds up to 121 and is
    // reported, while 119.6 passes.
    if (std::ceil(widest) > width) {
      Add(Kind::kLabelNeedsRoom, l,
          quote + " has a line " + std::to_string(static_cast<int>(std::ceil(widest))) +
              " px wide that does not fit its width of " + std::to_string(static_cast<int>(width)) + " px");
    }
  }

  void Control(const QWidget* w) {
    // An icon-only tool button needs room for its icon (Qt's own dialogs keep them a little
    // under their size hint).
    if (auto* tool = qobject_cast<const QToolButton*>(w); tool != nullptr && tool->text().isEmpty()) {
      const QSize icon = tool->iconSize();
      if (w->width() < icon.width() || w->height() < icon.height()) {
        Add(Kind::kControlSqueezed, w, "smaller (" + Size(w->size()) + ") than its icon (" + Size(icon) + ")");
      }
      return;
    }
    if (CutOffByParent(w)) {
      Add(Kind::kControlSqueezed, w,
          "cut off by its parent (" + Rect(w->geometry()) + " in " + Size(w->parentWidget()->size()) + ")");
    }
    // Such a control may rightly differ from its size hint, so the height is asked for at its
    // present width.
    if (w->hasHeightForWidth()) {
      const int need = w->heightForWidth(w->width());
      const int min_width = w->minimumSizeHint().width();
      if (need > w->height() || min_width > w->width()) {
        // The width shown is the larger of the minimum and the present one: a control 80 px wide
        // with a minimum of 100 and a needed height of 40 reads "needs 100×40 px".
        Add(Kind::kControlSqueezed, w,
            "needs " + std::to_string(std::max(min_width, w->width())) + "×" + std::to_string(need) + " px, has " +
                Size(w->size()));
      }
      return;
    }
    const QSize hint = w->sizeHint();
    if (hint.width() > w->width() || hint.height() > w->height()) {
      Add(Kind::kControlSqueezed, w, "smaller (" + Size(w->size()) + ") than its size hint (" + Size(hint) + ")");
    }
  }

  // Each pair is compared once, so three widgets stacked on one spot give three findings.
  // Rectangles that merely touch do not intersect: x 0 to 99 beside x 100 to 199 passes.
  void Siblings(const std::vector<const QWidget*>& shown) {
    for (size_t i = 0; i < shown.size(); ++i) {
      const QRect a = shown[i]->geometry();
      if (a.isEmpty()) continue;
      for (size_t j = i + 1; j < shown.size(); ++j) {
        const QRect b = shown[j]->geometry();
        if (b.isEmpty() || !a.intersects(b)) continue;
        Add(Kind::kOverlap, shown[i],
            "overlaps its sibling " + Step(shown[j]) + " (" + Rect(a) + " and " + Rect(b) + ")");
      }
    }
  }

  // Not owned; the end point for the paths, so it must outlive the checker.
  const QWidget* root_;
};

const char* KindName(Kind k) {
  switch (k) {
    case Kind::kLabelNeedsRoom:
      return "label needs room";
    case Kind::kControlSqueezed:
      return "control squeezed";
    case Kind::kOverlap:
      return "overlap";
    case Kind::kOffScreen:
      return "off screen";
  }
  return "?";
}

}  // namespace

void MarkElides(QLabel* label) { label->setProperty(kElidesProperty, true); }

std::vector<LayoutFinding> LayoutFindings(const QWidget* root) {
  if (root == nullptr) return {};
  Checker c(root);
  c.Visit(root, true);
  // A member is not moved implicitly on return, so without std::move the vector would be copied.
  return std::move(c.out);
}

std::string Describe(const LayoutFinding& f) {
  return std::string(KindName(f.kind)) + ": " + f.where + ": " + f.detail;
}

std::string Describe(const std::vector<LayoutFinding>& findings) {
  std::string out;
  // Every finding ends in a newline, and an empty list gives an empty string.
  for (const LayoutFinding& f : findings) out += Describe(f) + "\n";
  return out;
}

}  // namespace vn::app
