// The layout check: what in a shown view a person would see as broken, found from the widget
// tree rather than from a picture. Four findings:
//   1. a visible label whose text needs more room than it has: more height than it has at its
//      width (heightForWidth when it wraps, its size hint otherwise), a word wider than the
//      label, more width on one line, or part of it cut off by its parent; a label marked as
//      eliding (MarkElides) may be narrower than its text;
//   2. a visible button, check box or combo box smaller than its size hint (or than its
//      heightForWidth, for a control whose height follows its width; than its icon, for an
//      icon-only tool button), or cut off by its parent;
//   3. two visible siblings that intersect (a window's resize grip sits over its corner);
//   4. a window, dialog or popup outside its screen's available geometry (not one that only
//      hosts a view drawn off screen, marked Qt::WA_DontShowOnScreen).
// The tests run it over every picture they save (tests/app/screenshots.h); the pane kit and the
// screenshot drivers reuse it for every view.
#pragma once

#include <string>
#include <vector>

class QLabel;
class QWidget;

namespace vn::app {

struct LayoutFinding {
  enum class Kind { kLabelNeedsRoom, kControlSqueezed, kOverlap, kOffScreen };
  Kind kind;
  std::string where;   // the widget's path from the root, e.g. "SetupView#setupView/DonePage/QLabel#summary"
  std::string detail;  // what was measured
};

// The property that marks a label eliding its text by design (its full text in the tool-tip).
inline constexpr const char* kElidesProperty = "vnElides";
void MarkElides(QLabel* label);

// Every finding in the visible part of the tree under root (root included), child windows and
// popups included; nothing for a tree without problems.
std::vector<LayoutFinding> LayoutFindings(const QWidget* root);

// One finding, or all of them, one per line.
std::string Describe(const LayoutFinding& f);
std::string Describe(const std::vector<LayoutFinding>& findings);

}  // namespace vn::app
