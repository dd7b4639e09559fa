/*
 * Turns a dotted symbol name into SVG text by table lookup, and that text into pixmaps and icons.
 * SymbolSvg splits the name, takes the longest leading run of parts that names a drawing, reads
 * the rest as modifiers and then puts the layers together in paint order. The SymbolPixmap
 * overloads render the text and keep the result in Qt's pixmap cache, the one state shared between
 * calls; SymbolIcon gathers several sizes from there. Pixmaps and the palette need a running
 * QApplication, whereas SymbolSvg works on strings alone.
 */
#include "brand/icons.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmapCache>
#include <QString>
#include <QSvgRenderer>
#include <array>
#include <string>

namespace vn::app {

namespace {

// SymbolSvg writes this exact text and the colour overload of SymbolPixmap searches the finished
// SVG for it, so no drawing or paper colour may contain the same string.
constexpr const char* kLightInk = "#1d1d1f";

// Drawings on a 24 × 24 grid, stroked in "INK" (filled parts say so themselves).
struct Glyph {
  // May contain dots itself: "arrow.up.right" is one entry, not a base with two modifiers.
  std::string_view name;
  // Inner elements without the outer svg element. Stroke, width and fill are inherited from
  // whatever SymbolSvg wraps around them.
  std::string_view svg;
};

// Lookup does not depend on the order here, because names are compared in full and MatchGlyph
// tries longer runs first; the order does show in SymbolBases. A modifier word inside an entry's
// name is consumed with it: "largecircle.fill.circle" matches whole, so neither "fill" nor
// "circle" is read as a modifier.
constexpr Glyph kGlyphs[] = {
    {"bookmark", R"(<path d="M7 3h10v18l-5-4-5 4z"/>)"},
    {"1", R"(<path d="M9 7.5L12.5 5v14M9 19h7"/>)"},
    {"2", R"(<path d="M8 8.5a4 4 0 0 1 8 0c0 2.5-3 4.5-8 10.5h8"/>)"},
    {"3", R"(<path d="M8 5h8l-4.5 5.5a4.2 4.2 0 1 1-3.8 6"/>)"},
    {"4", R"(<path d="M14.5 19V5L7 15.5h10"/>)"},
    {"arrow.triangle.2.circlepath",
     R"(<path d="M5 12a7 7 0 0 1 12-5l2 2M19 5v4h-4M19 12a7 7 0 0 1-12 5l-2-2M5 19v-4h4"/>)"},
    {"arrow.triangle.merge", R"(<path d="M6 20v-4a6 6 0 0 1 6-6V4M18 20v-4a6 6 0 0 0-6-6M9 7l3-3 3 3"/>)"},
    {"arrow.triangle.swap", R"(<path d="M4 8h14M15 5l3 3-3 3M20 16H6M9 13l-3 3 3 3"/>)"},
    {"arrow.left.arrow.right", R"(<path d="M4 8h16M16 4l4 4-4 4M20 16H4M8 12l-4 4 4 4"/>)"},
    {"arrow.up.right", R"(<path d="M7 17L17 7M9 7h8v8"/>)"},
    {"arrow.up.to.line", R"(<path d="M5 4h14M12 20V8M7 13l5-5 5 5"/>)"},
    {"arrow.right.to.line", R"(<path d="M20 5v14M4 12h12M11 7l5 5-5 5"/>)"},
    {"arrow.clockwise", R"(<path d="M19 12a7 7 0 1 1-2.05-4.95M19 4v4h-4"/>)"},
    {"arrow.down", R"(<path d="M12 4v15M6 13l6 6 6-6"/>)"},
    {"arrow.up", R"(<path d="M12 20V5M6 11l6-6 6 6"/>)"},
    {"arrow.right", R"(<path d="M4 12h15M13 6l6 6-6 6"/>)"},
    {"arrow.left", R"(<path d="M20 12H5M11 6l-6 6 6 6"/>)"},
    {"checkmark", R"(<path d="M5 12.5l4.5 4.5L19 7"/>)"},
    {"xmark", R"(<path d="M6 6l12 12M18 6L6 18"/>)"},
    {"exclamationmark.arrow.circlepath",
     R"(<path d="M4 12a8 8 0 1 0 2.3-5.7M4 4v4h4M12 8v5"/><circle cx="12" cy="16.5" r="1" fill="INK"/>)"},
    {"exclamationmark", R"(<path d="M12 6v8"/><circle cx="12" cy="18" r="1" fill="INK"/>)"},
    {"questionmark.folder",
     R"(<path d="M3 6h6l2 2h10v11H3z"/><path d="M10.5 12a1.5 1.5 0 1 1 2 1.4v1"/><circle cx="12.5" cy="16.5" r=".7" fill="INK"/>)"},
    {"questionmark",
     R"(<path d="M9 9a3 3 0 1 1 4 2.8c-.7.4-1 1-1 1.7V15"/><circle cx="12" cy="18.5" r="1" fill="INK"/>)"},
    {"info", R"(<path d="M12 11v7"/><circle cx="12" cy="7" r="1" fill="INK"/>)"},
    {"plus", R"(<path d="M12 5v14M5 12h14"/>)"},
    {"minus", R"(<path d="M5 12h14"/>)"},
    {"pause", R"(<path d="M9 6v12M15 6v12"/>)"},
    {"hourglass", R"(<path d="M7 3h10M7 21h10M8 3c0 5 8 5 8 9s-8 4-8 9M16 3c0 5-8 5-8 9s8 4 8 9"/>)"},
    {"lock.open", R"(<rect x="5" y="11" width="14" height="10" rx="2"/><path d="M8 11V8a4 4 0 0 1 7.5-2"/>)"},
    {"lock", R"(<rect x="5" y="11" width="14" height="10" rx="2"/><path d="M8 11V8a4 4 0 0 1 8 0v3"/>)"},
    {"key.horizontal", R"(<circle cx="7" cy="12" r="4"/><path d="M11 12h10M17 12v3M20 12v3"/>)"},
    {"key", R"(<circle cx="8" cy="8" r="4"/><path d="M11 11l9 9M16 16l2-2M18 18l2-2"/>)"},
    {"hand.raised",
     R"(<path d="M8 13V6a1.5 1.5 0 0 1 3 0v5M11 11V4.5a1.5 1.5 0 0 1 3 0V11M14 11V6a1.5 1.5 0 0 1 3 0v8c0 4-3 7-6 7s-5-2-6-4l-2-4a1.5 1.5 0 0 1 2.5-1.5L8 15"/>)"},
    {"hand.thumbsup", R"(<path d="M7 10v10H4V10zM7 10l4-7a2 2 0 0 1 3 2l-1 5h6a2 2 0 0 1 2 2l-2 7a2 2 0 0 1-2 1H7"/>)"},
    {"doc.on.doc", R"(<path d="M9 7h8l3 3v11H9zM5 17V3h8"/>)"},
    {"doc", R"(<path d="M6 3h8l4 4v14H6zM14 3v4h4"/>)"},
    {"folder", R"(<path d="M3 6h6l2 2h10v11H3z"/>)"},
    {"gearshape",
     R"(<circle cx="12" cy="12" r="3"/><path d="M12 3v3M12 18v3M3 12h3M18 12h3M5.6 5.6l2.1 2.1M16.3 16.3l2.1 2.1M5.6 18.4l2.1-2.1M16.3 7.7l2.1-2.1"/>)"},
    {"ellipsis",
     R"(<circle cx="6" cy="12" r="1.3" fill="INK"/><circle cx="12" cy="12" r="1.3" fill="INK"/><circle cx="18" cy="12" r="1.3" fill="INK"/>)"},
    {"person.text.rectangle",
     R"(<rect x="3" y="5" width="18" height="14" rx="2"/><circle cx="8.5" cy="10.5" r="2"/><path d="M5.5 16c0-1.7 1.3-2.5 3-2.5s3 .8 3 2.5M14 10h4M14 14h4"/>)"},
    {"person.2",
     R"(<circle cx="9" cy="9" r="3.5"/><path d="M2 20c0-3.5 3-5 7-5s7 1.5 7 5"/><circle cx="17" cy="8" r="3"/><path d="M17 14c3 0 5 1.5 5 4.5"/>)"},
    {"person.crop", R"(<circle cx="12" cy="9" r="3.5"/><path d="M5.5 19c1-3 3.5-4.5 6.5-4.5s5.5 1.5 6.5 4.5"/>)"},
    {"person", R"(<circle cx="12" cy="8" r="4"/><path d="M4 21c0-4 4-6 8-6s8 2 8 6"/>)"},
    {"safari", R"(<circle cx="12" cy="12" r="9"/><path d="M15.5 8.5l-2 5-5 2 2-5z"/>)"},
    {"sparkles",
     R"(<path d="M10 3l1.5 4.5L16 9l-4.5 1.5L10 15l-1.5-4.5L4 9l4.5-1.5zM18 13l.8 2.2L21 16l-2.2.8L18 19l-.8-2.2L15 16l2.2-.8z"/>)"},
    {"qrcode",
     R"(<rect x="4" y="4" width="6" height="6"/><rect x="14" y="4" width="6" height="6"/><rect x="4" y="14" width="6" height="6"/><path d="M14 14h2v2h-2zM18 18h2v2h-2zM14 19h1M19 14h1"/>)"},
    {"text.viewfinder", R"(<path d="M4 8V4h4M16 4h4v4M20 16v4h-4M8 20H4v-4M8 9h8M8 12h8M8 15h5"/>)"},
    {"iphone.and.ipad",
     R"(<rect x="3" y="4" width="12" height="16" rx="1.5"/><rect x="16" y="9" width="5" height="11" rx="1"/>)"},
    {"laptopcomputer.and.iphone",
     R"(<rect x="3" y="5" width="12" height="9" rx="1"/><path d="M1 17h15"/><rect x="18" y="8" width="4.5" height="10" rx="1"/>)"},
    {"laptopcomputer", R"(<rect x="5" y="5" width="14" height="10" rx="1"/><path d="M2 18h20"/>)"},
    {"desktopcomputer", R"(<rect x="3" y="4" width="18" height="12" rx="1"/><path d="M9 20h6M12 16v4"/>)"},
    {"iphone", R"(<rect x="7" y="3" width="10" height="18" rx="2"/>)"},
    {"largecircle.fill.circle", R"(<circle cx="12" cy="12" r="9"/><circle cx="12" cy="12" r="5" fill="INK"/>)"},
    {"circle", R"(<circle cx="12" cy="12" r="8"/>)"},
    {"chevron.compact.right", R"(<path d="M10 6l4 6-4 6"/>)"},
    {"chevron.right", R"(<path d="M9 5l7 7-7 7"/>)"},
    {"clock.arrow.circlepath", R"(<path d="M4 12a8 8 0 1 0 2.3-5.7M4 4v4h4M12 8v4l3 2"/>)"},
    {"clock", R"(<circle cx="12" cy="12" r="9"/><path d="M12 7v5l3 2"/>)"},
    {"link",
     R"(<path d="M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1"/>)"},
    {"icloud", R"(<path d="M7 18h10a4 4 0 0 0 .5-8A6 6 0 0 0 6 9a4.5 4.5 0 0 0 1 9z"/>)"},
    {"globe", R"(<circle cx="12" cy="12" r="9"/><path d="M3 12h18M12 3c3 3 3 15 0 18M12 3c-3 3-3 15 0 18"/>)"},
    {"network",
     R"(<circle cx="12" cy="5" r="2"/><circle cx="5" cy="19" r="2"/><circle cx="19" cy="19" r="2"/><path d="M12 7v5l-6 5M12 12l6 5"/>)"},
    {"server.rack",
     R"(<rect x="4" y="4" width="16" height="6" rx="1"/><rect x="4" y="14" width="16" height="6" rx="1"/><path d="M7 7h2M7 17h2"/>)"},
    {"server",
     R"(<rect x="4" y="4" width="16" height="6" rx="1"/><rect x="4" y="14" width="16" height="6" rx="1"/><path d="M7 7h2M7 17h2"/>)"},
    {"nosign", R"(<circle cx="12" cy="12" r="9"/><path d="M5.6 5.6l12.8 12.8"/>)"},
    {"eye", R"(<path d="M2 12s4-7 10-7 10 7 10 7-4 7-10 7S2 12 2 12z"/><circle cx="12" cy="12" r="3"/>)"},
    {"trash", R"(<path d="M4 6h16M9 6V4h6v2M6 6l1 14h10l1-14M10 10v7M14 10v7"/>)"},
    {"archivebox", R"(<rect x="3" y="4" width="18" height="5"/><path d="M5 9v11h14V9M10 13h4"/>)"},
    {"tray.and.arrow.down", R"(<path d="M3 14v6h18v-6M12 3v10M8 9l4 4 4-4"/>)"},
    {"tray.2", R"(<path d="M3 9l2-5h14l2 5v3H3zM3 15h18v5H3z"/>)"},
    {"tray", R"(<path d="M3 13l3-8h12l3 8v6H3zM3 13h5l1 2h6l1-2h5"/>)"},
    {"shippingbox", R"(<path d="M3 7l9-4 9 4v10l-9 4-9-4zM3 7l9 4 9-4M12 11v10"/>)"},
    {"creditcard", R"(<rect x="2" y="5" width="20" height="14" rx="2"/><path d="M2 10h20M6 15h4"/>)"},
    {"terminal", R"(<rect x="2" y="4" width="20" height="16" rx="2"/><path d="M6 9l3 3-3 3M11 15h6"/>)"},
    {"square.stack.3d.up", R"(<path d="M12 3l9 5-9 5-9-5zM3 12l9 5 9-5M3 16l9 5 9-5"/>)"},
    {"gauge.with.dots.needle.67percent",
     R"(<path d="M4 17a8 8 0 1 1 16 0M12 17l4-5"/><circle cx="7" cy="13" r=".9" fill="INK"/><circle cx="12" cy="9" r=".9" fill="INK"/>)"},
    {"shield.lefthalf.filled",
     R"(<path d="M12 3l8 3v6c0 5-4 8-8 9-4-1-8-4-8-9V6z"/><path d="M12 3v18c-4-1-8-4-8-9V6z" fill="INK"/>)"},
    {"checklist", R"(<path d="M4 6l1.5 1.5L8 5M4 12l1.5 1.5L8 11M4 18l1.5 1.5L8 17M11 6h9M11 12h9M11 18h9"/>)"},
    {"hammer", R"(<path d="M14 4l6 6-3 3-6-6zM11 7L3 18l3 3 11-8"/>)"},
    {"wrench.adjustable", R"(<path d="M14 4a5 5 0 0 0 6 6L10 20a2 2 0 0 1-3-3L17 7a5 5 0 0 0-3-3z"/>)"},
    {"note.text", R"(<rect x="4" y="4" width="16" height="16" rx="2"/><path d="M8 9h8M8 13h8M8 17h5"/>)"},
    {"touchid", R"(<path d="M6 10a6 6 0 0 1 12 0v3M9 20c1-2 1-4 1-7a2 2 0 0 1 4 0c0 3 0 5-1 7M12 13c0 3 0 5-1 7"/>)"},
    {"pencil", R"(<path d="M16 4l4 4L9 19H5v-4z"/>)"},
    {"bolt", R"(<path d="M13 2L5 13h6l-1 9 8-11h-6z"/>)"},
    {"flame",
     R"(<path d="M12 21a6 6 0 0 1-6-6c0-4 3-6 4-10 2 2 3 4 3 6 1-1 1.5-2 1.5-3 2 2 3.5 4.5 3.5 7a6 6 0 0 1-6 6zM12 21a2.5 2.5 0 0 1-2.5-2.5c0-1.5 1.5-2.5 2.5-4 1 1.5 2.5 2.5 2.5 4A2.5 2.5 0 0 1 12 21z"/>)"},
};

// Enclosures, drawn full size; the drawing sits inside at 60%.
struct Enclosure {
  // Compared with a single part of the symbol name, so it cannot contain a dot.
  std::string_view name;
  std::string_view svg;
  double cy;  // the centre of the space inside
};

// Of these names just "circle" is also a drawing in kGlyphs. "shield" or "square" alone therefore
// gives no icon: an enclosure needs a drawing in front of it, as in "lock.shield".
constexpr Enclosure kEnclosures[] = {
    {"circle", R"(<circle cx="12" cy="12" r="10.5"/>)", 12},
    {"square", R"(<rect x="2" y="2" width="20" height="20" rx="4"/>)", 12},
    {"octagon", R"(<path d="M8 1.5h8l6.5 6.5v8L16 22.5H8L1.5 16V8z"/>)", 12},
    {"seal",
     R"(<path d="M12 1.5l2.6 2.2 3.4-.3.7 3.3 3 1.7-1.4 3.1 1.4 3.1-3 1.7-.7 3.3-3.4-.3L12 22.5l-2.6-2.2-3.4.3-.7-3.3-3-1.7 1.4-3.1L2.3 9.4l3-1.7.7-3.3 3.4.3z"/>)",
     12},
    {"triangle", R"(<path d="M12 2L23 21.5H1z"/>)", 14.5},
    {"shield", R"(<path d="M12 1.5l9 3.5v6.5c0 5.8-4.5 9.3-9 11-4.5-1.7-9-5.2-9-11V5z"/>)", 11.5},
};

// The comparison is exact and case-sensitive. The result points into the constant table, so it
// stays valid for the whole run.
const Glyph* FindGlyph(std::string_view name) {
  for (const Glyph& g : kGlyphs)
    if (g.name == name) return &g;
  return nullptr;
}

const Enclosure* FindEnclosure(std::string_view name) {
  for (const Enclosure& e : kEnclosures)
    if (e.name == name) return &e;
  return nullptr;
}

// Keeps empty parts, because the loop also runs when start equals the size: "lock." gives "lock"
// and "", and an empty name gives one empty part. An empty part matches no drawing or modifier, so
// SymbolSvg rejects such names. The views point into the caller's characters, which must outlive
// the result.
std::vector<std::string_view> Split(std::string_view name) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    // The last part runs to the end of the name; start then becomes size + 1, which ends the loop.
    if (dot == std::string_view::npos) dot = name.size();
    parts.push_back(name.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

// Rebuilds the dotted text of the half-open range [from, to), so that table names spanning several
// parts can be looked up.
std::string Join(const std::vector<std::string_view>& parts, size_t from, size_t to) {
  std::string s;
  for (size_t i = from; i < to; ++i) {
    if (i > from) s += '.';
    s += parts[i];
  }
  return s;
}

// The longest run of parts from `from` that names a drawing; its end, or `from` for none.
size_t MatchGlyph(const std::vector<std::string_view>& parts, size_t from, const Glyph** out) {
  // Longest first, so a specific drawing beats its own prefix. For "arrow.up.right.circle" the run
  // of four parts fails, the run of three matches and 3 is returned, which leaves "circle" as a
  // modifier. Shortest first would stop at "arrow.up" and then fail on "right".
  for (size_t end = parts.size(); end > from; --end) {
    if (const Glyph* g = FindGlyph(Join(parts, from, end))) {
      *out = g;
      return end;
    }
  }
  // Here *out has not been touched, so callers set it to nullptr beforehand and test the pointer.
  return from;
}

std::string Inked(std::string_view svg, std::string_view ink) {
  std::string s(svg);
  // The search resumes behind the inserted colour, so replaced text is not scanned again.
  for (size_t at = s.find("INK"); at != std::string::npos; at = s.find("INK", at + ink.size())) s.replace(at, 3, ink);
  return s;
}

}  // namespace

// Reads the whole name into flags and pointers before it writes any SVG, so a bad part at the end
// leaves nothing half built. Modifiers may come in any order and repeating a flag changes nothing,
// but a second enclosure is refused.
std::optional<QByteArray> SymbolSvg(std::string_view name, IconTone tone) {
  const std::vector<std::string_view> parts = Split(name);
  const Glyph* glyph = nullptr;
  // Afterwards at is the index of the first modifier. "person.crop.circle.fill" takes
  // "person.crop" as the drawing, so at is 2 and the loop sees "circle" and "fill".
  size_t at = MatchGlyph(parts, 0, &glyph);
  if (glyph == nullptr) return std::nullopt;
  const Enclosure* enclosure = nullptr;
  const Glyph* badge = nullptr;
  bool fill = false, slash = false, dashed = false, dotted = false;
  // "circle" as the drawing itself ("circle.dashed") is not also its enclosure.
  while (at < parts.size()) {
    std::string_view p = parts[at];
    if (p == "fill") {
      fill = true;
    } else if (p == "slash") {
      slash = true;
    } else if (p == "dashed") {
      dashed = true;
    } else if (p == "dotted") {
      dotted = true;
    } else if (p == "badge") {
      // A badge drawing can span several parts too, so the index jumps to the end of the match: in
      // "folder.badge.person.crop" it goes from 1 to 4. The continue keeps the common ++at from
      // skipping one part more. A name that ends in "badge" finds no drawing and is refused.
      size_t end = MatchGlyph(parts, at + 1, &badge);
      if (badge == nullptr) return std::nullopt;
      at = end;
      continue;
    } else if (const Enclosure* e = FindEnclosure(p); e != nullptr && enclosure == nullptr) {
      enclosure = e;
    } else {
      // Reached by an unknown word, an empty part or a second enclosure. The name fails as a whole
      // instead of being drawn without that part.
      return std::nullopt;
    }
    ++at;
  }

  const std::string ink = tone == IconTone::kLight ? kLightInk : "#f2f2f7";
  // Stands in for the background wherever ink must be separated from ink: the drawing on a filled
  // enclosure, the gap along a slash and the disc under a badge. It is fixed for each tone and not
  // taken from what lies behind the icon.
  const std::string paper = tone == IconTone::kLight ? "#ffffff" : "#1e1e1e";
  std::string body;
  // Dashed wins if both are given. With the round line caps set on the root, a dash of 0.1 comes
  // out as a dot about as wide as the stroke.
  std::string dash = dashed ? R"( stroke-dasharray="3 2.5")" : dotted ? R"( stroke-dasharray="0.1 3")" : "";
  if (enclosure != nullptr) {
    // Dash and fill sit on the enclosure's own group, so the drawing inside keeps solid lines.
    body += "<g" + dash + (fill ? " fill=\"" + ink + "\"" : std::string()) + ">" + Inked(enclosure->svg, ink) + "</g>";
    // On a filled enclosure the drawing has to switch to paper, or it would vanish in ink of the
    // same colour.
    const std::string glyph_ink = fill ? paper : ink;
    char transform[96];
    // SVG applies the transforms from right to left: the drawing's centre (12, 12) moves to the
    // origin, is scaled there, and then moves to the enclosure's centre. In the triangle, with cy
    // 14.5, the centre lands at (12, 14.5), and the 24 units of the grid shrink to about 13.9.
    std::snprintf(transform, sizeof transform, "translate(12 %.2f) scale(0.58) translate(-12 -12)", enclosure->cy);
    // The stroke shrinks with the drawing: 2.6 × 0.58 is about 1.5 units, near the 1.8 of the
    // enclosure. Inheriting 1.8 would leave about 1.0.
    body += std::string("<g transform=\"") + transform + "\" stroke=\"" + glyph_ink + "\" stroke-width=\"2.6\">" +
            Inked(glyph->svg, glyph_ink) + "</g>";
  } else {
    // With no enclosure the fill falls on the drawing. The strokes stay opaque over a fill of 85%,
    // so lines inside the shape can still be told apart.
    body += "<g" + dash + (fill ? " fill=\"" + ink + "\" fill-opacity=\"0.85\"" : std::string()) + ">" +
            Inked(glyph->svg, ink) + "</g>";
  }
  // The wider paper stroke goes first and the ink line partly over it, which leaves a gap between
  // the slash and the drawing below. In the reverse order the paper would cover part of the ink.
  if (slash)
    body += R"(<path d="M3.5 3l17 18" stroke-width="2.2" stroke=")" + paper + R"("/><path d="M3 3.5l17.5 18.5"/>)";
  // Drawn last, over a slash if there is one. The paper disc, 11 units across, clears the corner
  // for a drawing that spans about 9 units at scale 0.38; its stroke of 4 shrinks to about 1.5.
  if (badge != nullptr) {
    body += "<circle cx=\"18\" cy=\"18\" r=\"5.5\" fill=\"" + paper + "\" stroke=\"none\"/>";
    body += "<g transform=\"translate(18 18) scale(0.38) translate(-12 -12)\" stroke-width=\"4\">" +
            Inked(badge->svg, ink) + "</g>";
  }
  // The root holds the defaults that the pieces rely on: no fill, ink stroke, round caps and
  // joins. The viewBox lets the same text scale to any pixmap size.
  std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke=")" +
      ink + R"(" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">)" + body + "</svg>";
  return QByteArray::fromStdString(svg);
}

namespace {

// A drawn symbol is kept in Qt's pixmap cache under its name, size and ink: the same few symbols
// are drawn again for every row and pane that shows them, and parsing the drawing costs far more
// than the copy.
QString SymbolCacheKey(std::string_view name, int px, const QString& ink) {
  // A key reads like "vn.symbol/lock.shield/16/dark". The last part is a tone word or a
  // "#AARRGGBB" colour, so the two SymbolPixmap overloads cannot pick up each other's pictures.
  return QStringLiteral("vn.symbol/") + QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) + '/' +
         QString::number(px) + '/' + ink;
}

}  // namespace

// An unknown name gives a null pixmap and is not cached, so it is parsed again on the next call.
QPixmap SymbolPixmap(std::string_view name, int px, IconTone tone) {
  const QString key =
      SymbolCacheKey(name, px, tone == IconTone::kDark ? QStringLiteral("dark") : QStringLiteral("light"));
  QPixmap pm;
  if (QPixmapCache::find(key, &pm)) return pm;
  std::optional<QByteArray> svg = SymbolSvg(name, tone);
  if (!svg) return QPixmap();
  pm = QPixmap(px, px);
  // A new pixmap has undefined content; without this, old pixels could show wherever the drawing
  // leaves gaps.
  pm.fill(Qt::transparent);
  {
    QSvgRenderer r(*svg);
    // The painter lives in its own block so that painting has ended before pm is copied into the
    // cache.
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    r.render(&p);
  }
  // The cache may drop entries at any time, so pm itself is returned and not looked up again.
  QPixmapCache::insert(key, pm);
  return pm;
}

QPixmap SymbolPixmap(std::string_view name, int px, const QColor& ink) {
  // The key includes the alpha although the SVG gets only RGB; otherwise a half transparent red
  // and an opaque one would share a picture.
  const QString key = SymbolCacheKey(name, px, ink.name(QColor::HexArgb));
  QPixmap pm;
  if (QPixmapCache::find(key, &pm)) return pm;
  std::optional<QByteArray> svg = SymbolSvg(name, IconTone::kLight);
  if (!svg) return QPixmap();
  // The light tone's ink becomes the colour; its transparency goes to the painter.
  svg->replace(kLightInk, ink.name(QColor::HexRgb).toUtf8());
  pm = QPixmap(px, px);
  pm.fill(Qt::transparent);
  {
    QSvgRenderer r(*svg);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The opacity applies to the paper areas as well as to the ink.
    p.setOpacity(ink.alphaF());
    r.render(&p);
  }
  QPixmapCache::insert(key, pm);
  return pm;
}

QIcon SymbolIcon(std::string_view name, IconTone tone) {
  // Checked first, so that an unknown name gives a null icon and not one holding null pixmaps. The
  // text is discarded; SymbolPixmap builds it again for sizes not in the cache.
  if (!SymbolSvg(name, tone)) return QIcon();
  QIcon icon;
  for (int px : {16, 22, 32, 48, 64}) icon.addPixmap(SymbolPixmap(name, px, tone));
  return icon;
}

QIcon SymbolIcon(std::string_view name) {
  const QColor window = QApplication::palette().color(QPalette::Window);
  // Lightness runs from 0 to 255: a window of #1e1e1e has 30 and selects the dark tone, white has
  // 255 and selects the light one. The tone is settled at this call, so an icon made earlier does
  // not follow a palette change.
  return SymbolIcon(name, window.lightness() < 128 ? IconTone::kDark : IconTone::kLight);
}

// The views refer to string literals and outlive the vector. Enclosures and modifiers are not
// listed.
std::vector<std::string_view> SymbolBases() {
  std::vector<std::string_view> names;
  for (const Glyph& g : kGlyphs) names.push_back(g.name);
  return names;
}

}  // namespace vn::app
