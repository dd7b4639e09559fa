/*
 * Writes the visible widgets under a root as indented text, one line each, with class, object
 * name, text and state. DumpTree starts Visit at depth 0, which appends to one string and recurses
 * into the children depth first. Texts, tips and properties pass through DumpQuote, so a line
 * break inside them cannot split a widget's line.
 */
#include "brand/tree_dump.h"

#include <cxxabi.h>

#include <QAbstractButton>
#include <QColor>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "brand/brand.h"

namespace vn::app {

namespace {

std::string Text(const QWidget* w) {
  if (auto* e = qobject_cast<const QLineEdit*>(w)) {
    // Keeps a typed password out of the dump while still telling an empty field from a filled one.
    if (e->echoMode() != QLineEdit::Normal) return e->text().isEmpty() ? "" : "(hidden)";
    return e->text().toStdString();
  }
  if (auto* l = qobject_cast<const QLabel*>(w)) return l->text().toStdString();
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text().toStdString();
  if (auto* c = qobject_cast<const QComboBox*>(w)) return c->currentText().toStdString();
  return "";
}

std::string Tint(const QVariant& v) {
  // A string converts to QColor as well, so "red" comes out as "#ffff0000"; what is no valid
  // colour keeps its plain text.
  if (v.canConvert<QColor>()) {
    const QColor c = v.value<QColor>();
    if (c.isValid()) return c.name(QColor::HexArgb).toStdString();
  }
  return v.toString().toStdString();
}

void Visit(const QWidget* w, const QWidget* root, int depth, std::string& out) {
  std::string line(static_cast<size_t>(depth) * 2, ' ');
  line += WidgetClassName(w);
  if (!w->objectName().isEmpty()) line += "#" + w->objectName().toStdString();
  if (const std::string text = Text(w); !text.empty()) line += " " + DumpQuote(text);
  if (!w->isEnabledTo(root) || !w->isEnabled()) line += " disabled";
  if (auto* b = qobject_cast<const QAbstractButton*>(w); b != nullptr && b->isCheckable()) {
    line += b->isChecked() ? " checked" : " unchecked";
  }
  if (!w->toolTip().isEmpty()) line += " tip=" + DumpQuote(w->toolTip().toStdString());
  if (!w->accessibleName().isEmpty()) line += " a11y=" + DumpQuote(w->accessibleName().toStdString());
  if (const QVariant s = w->property("symbol"); s.isValid()) line += " symbol=" + DumpQuote(s.toString().toStdString());
  if (const QVariant t = w->property("tint"); t.isValid()) line += " tint=" + DumpQuote(Tint(t));
  out += line + "\n";
  for (const QObject* o : w->children()) {
    auto* c = qobject_cast<const QWidget*>(o);
    // Visibility is taken relative to the root, so a root that is not shown can still be dumped.
    if (c == nullptr || c->isWindow() || !c->isVisibleTo(root)) continue;
    Visit(c, root, depth + 1, out);
  }
}

}  // namespace

std::string DumpQuote(const std::string& utf8) {
  // Through QString: bytes that are not UTF-8 become U+FFFD, so the line stays valid text.
  const QString s = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  std::string out = "\"";
  qsizetype run = 0;  // start of the characters written as they are
  // Copies the pending plain characters in one piece, which also keeps the two halves of a
  // surrogate pair together. For a"b it writes a before the escaped quote, and the last flush
  // writes b.
  auto flush = [&](qsizetype end) {
    if (end > run) out += s.mid(run, end - run).toStdString();
  };
  for (qsizetype i = 0; i < s.size(); i++) {
    const char16_t u = s[i].unicode();
    std::string esc;
    if (u == '"' || u == '\\') {
      esc = std::string("\\") + static_cast<char>(u);
    } else if (u == '\n') {
      esc = "\\n";
    } else if (u == '\t') {
      esc = "\\t";
    } else if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029) {
      // A UTF-16 unit needs at most four hex digits, so the escape takes six characters plus the
      // terminator.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(u));
      esc = buf;
    } else {
      continue;
    }
    flush(i);
    out += esc;
    run = i + 1;
  }
  flush(s.size());
  out += "\"";
  return out;
}

std::string WidgetClassName(const QWidget* w) {
  // A SteadyLabel only remembers heights: it shows and lays out as the QLabel it is.
  if (dynamic_cast<const SteadyLabel*>(w) != nullptr) return "QLabel";
  // Gives the dynamic type, also for classes without Q_OBJECT; w must not be null.
  const char* mangled = typeid(*w).name();
  int status = 0;
  // The demangled text is allocated with malloc, hence std::free. If demangling fails, the mangled
  // name is used.
  std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && plain ? plain.get() : mangled;
  // Drops the namespaces: "vn::app::SetupView" becomes "SetupView".
  if (size_t colons = name.rfind("::"); colons != std::string::npos) name = name.substr(colons + 2);
  return name;
}

std::string DumpTree(const QWidget* root) {
  std::string out;
  // The root gets its line even when hidden, as only children are filtered; a null root gives an
  // empty string.
  if (root != nullptr) Visit(root, root, 0, out);
  return out;
}

}  // namespace vn::app
