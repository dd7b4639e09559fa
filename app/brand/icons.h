// The application's own symbol icons: monochrome SVG drawings, one per symbol name the windows
// and menus use ("lock.shield", "checkmark.circle.fill", ...), in a light and a dark form.
//
// A name is a base drawing followed by modifiers, dot-separated, as in the platform's naming:
// "circle", "square", "octagon", "seal", "triangle" and "shield" enclose the drawing, "fill"
// fills the enclosure (or the drawing itself), "slash" strikes it through, "dashed" and
// "dotted" draw it broken, and "badge" followed by a drawing adds that drawing small in the
// lower right corner. A name with a part that is none of these has no icon.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <optional>
#include <string_view>
#include <vector>

namespace vn::app {

enum class IconTone { kLight, kDark };

// The SVG text of a symbol, drawn in the tone's ink; nothing for an unknown name.
std::optional<QByteArray> SymbolSvg(std::string_view name, IconTone tone = IconTone::kLight);
// The symbol as an icon (an empty icon for an unknown name). A light tone suits light
// backgrounds; the tray and menus pick the tone of the current palette.
QIcon SymbolIcon(std::string_view name, IconTone tone);
QIcon SymbolIcon(std::string_view name);  // the tone of the application's palette
QPixmap SymbolPixmap(std::string_view name, int px, IconTone tone);
// The symbol drawn in one colour (its alpha included); the paper of filled enclosures stays white.
QPixmap SymbolPixmap(std::string_view name, int px, const QColor& ink);

// The base drawings the registry knows, for tests and the icon sheet.
std::vector<std::string_view> SymbolBases();

}  // namespace vn::app
