// The widget tree as text, for tests and the screenshot drivers: one line per visible widget,
// indented by depth, with its class, object name, text, enabled and checked state, tool-tip,
// accessible name and the `symbol` and `tint` properties the kit's views carry. Every value is
// quoted and escaped (control characters, quotes, backslashes), so a line is always one line.
// The text of a field in password mode is never written, only that it is hidden.
#pragma once

#include <string>

class QWidget;

namespace vn::app {

std::string DumpTree(const QWidget* root);

// The widget's class without namespaces (our widgets have no meta-object of their own, so the
// name comes from the type).
std::string WidgetClassName(const QWidget* w);

// One value quoted as the dump writes it.
std::string DumpQuote(const std::string& utf8);

}  // namespace vn::app
