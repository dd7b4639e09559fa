#include "base/error.h"

#include <fmt/format.h>

#include <cstring>

#include "base/utf8.h"

namespace vn {

std::vector<Error> ErrorNode::Causes() const { return {}; }
bool ErrorNode::Matches(const Sentinel&) const { return false; }

bool Sentinel::Matches(const Sentinel& target) const {
  for (const Sentinel* a = also_; a != nullptr; a = a->also_) {
    if (a == &target) return true;
  }
  return false;
}

namespace {

class WrapNode final : public ErrorNode {
 public:
  WrapNode(std::string msg, std::vector<Error> causes) : msg_(std::move(msg)), causes_(std::move(causes)) {}
  std::string Message() const override { return msg_; }
  std::vector<Error> Causes() const override { return causes_; }

 private:
  std::string msg_;
  std::vector<Error> causes_;
};

class JoinNode final : public ErrorNode {
 public:
  explicit JoinNode(std::vector<Error> errs) : errs_(std::move(errs)) {}
  std::string Message() const override {
    std::string out;
    for (size_t i = 0; i < errs_.size(); i++) {
      if (i) out += '\n';
      out += errs_[i].Message();
    }
    return out;
  }
  std::vector<Error> Causes() const override { return errs_; }

 private:
  std::vector<Error> errs_;
};

// Depth-first walk with an explicit stack: chains built from outside data can be deep.
template <class F>
bool Walk(const Error& err, F&& visit) {
  std::vector<Error> stack;
  if (err) stack.push_back(err);
  while (!stack.empty()) {
    Error e = std::move(stack.back());
    stack.pop_back();
    if (visit(e.node())) return true;
    auto causes = e.node()->Causes();
    for (auto it = causes.rbegin(); it != causes.rend(); ++it) {
      if (*it) stack.push_back(std::move(*it));
    }
  }
  return false;
}

}  // namespace

bool Is(const Error& err, const Sentinel& target) {
  return Walk(err, [&](const ErrorNode* n) { return n == &target || n->Matches(target); });
}

namespace detail {
const ErrorNode* FindNode(const Error& err, bool (*pred)(const ErrorNode*)) {
  const ErrorNode* found = nullptr;
  Walk(err, [&](const ErrorNode* n) {
    if (pred(n)) {
      found = n;
      return true;
    }
    return false;
  });
  return found;
}
}  // namespace detail

Error Wrap(std::string message, std::vector<Error> causes) {
  return Error(std::make_shared<const WrapNode>(std::move(message), std::move(causes)));
}

Error Join(std::vector<Error> errs) {
  std::vector<Error> kept;
  for (auto& e : errs) {
    if (e) kept.push_back(std::move(e));
  }
  if (kept.empty()) return Error();
  if (kept.size() == 1) return kept[0];
  return Error(std::make_shared<const JoinNode>(std::move(kept)));
}

std::string OSError::Message() const {
  std::string out = op;
  if (!path.empty()) {
    out += ' ';
    out += path;
  }
  char buf[256];
  const char* text = strerror_r(code, buf, sizeof buf);
  out += ": ";
  out += text;
  return out;
}

Error OSErr(std::string_view op, std::string_view path, int code) {
  return MakeError<OSError>(std::string(op), std::string(path), code);
}

// ---- formatting ----------------------------------------------------------

namespace {

// Close to Go's strconv.IsPrint: graphic characters and the ASCII space.
bool IsPrint(int32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r >= 0x80 && r <= 0xA0) return false;
  if (r == 0xAD) return false;
  if (r >= 0x2000 && r <= 0x200F) return false;
  if (r >= 0x2028 && r <= 0x202F) return false;
  if (r >= 0x205F && r <= 0x206F) return false;
  if (r == 0x3000 || r == 0xFEFF) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  if ((r & 0xFFFE) == 0xFFFE) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  if (r >= 0xF0000) return false;
  return true;
}

std::string Pad(std::string s, int width, bool left, bool zero) {
  // Width counts runes, as Go does.
  int runes = 0;
  for (size_t i = 0; i < s.size(); i += utf8::DecodeRune(std::string_view(s).substr(i)).size) runes++;
  if (width <= runes) return s;
  size_t n = static_cast<size_t>(width - runes);
  if (left) return s + std::string(n, ' ');
  if (zero) {
    size_t at = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    return s.insert(at, std::string(n, '0'));
  }
  return std::string(n, ' ') + s;
}

std::string Hex(std::string_view s, bool upper) {
  static const char* lo = "0123456789abcdef";
  static const char* up = "0123456789ABCDEF";
  const char* d = upper ? up : lo;
  std::string out;
  out.reserve(s.size() * 2);
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

std::string FormatFloat(double f, char verb, int prec) {
  if (verb == 'f') return fmt::format("{:.{}f}", f, prec < 0 ? 6 : prec);
  if (prec >= 0) return fmt::format("{:.{}g}", f, prec);
  return fmt::format("{}", f);
}

std::string Default(const FmtArg& a) {
  switch (a.kind) {
    case FmtArg::Kind::Int:
      return std::to_string(a.i);
    case FmtArg::Kind::Uint:
      return std::to_string(a.u);
    case FmtArg::Kind::Float:
      return FormatFloat(a.f, 'g', -1);
    case FmtArg::Kind::Str:
      return std::string(a.s);
    case FmtArg::Kind::Err:
      return a.e ? a.e.Message() : std::string("<nil>");
    case FmtArg::Kind::Dur:
      return FormatDuration(a.d);
    case FmtArg::Kind::Bool:
      return a.b ? "true" : "false";
  }
  return {};
}

std::string BadVerb(char verb, const FmtArg& a) { return std::string("%!") + verb + "(" + Default(a) + ")"; }

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    utf8::Rune dec = utf8::DecodeRune(s.substr(i));
    if (dec.rune == utf8::kRuneError && dec.size == 1) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      i += 1;
      continue;
    }
    i += dec.size;
    const auto r = static_cast<int32_t>(dec.rune);
    switch (r) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (IsPrint(r)) {
      utf8::AppendRune(out, static_cast<char32_t>(r));
    } else if (r < 0x20 || r == 0x7F) {
      out += fmt::format("\\x{:02x}", r);
    } else if (r < 0x10000) {
      out += fmt::format("\\u{:04x}", r);
    } else {
      out += fmt::format("\\U{:08x}", r);
    }
  }
  out += '"';
  return out;
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t v = d.count();
  if (v == 0) return "0s";
  bool neg = v < 0;
  uint64_t u = neg ? uint64_t(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  auto frac = [](uint64_t x, int prec) {
    uint64_t p = 1;
    for (int k = 0; k < prec; k++) p *= 10;
    std::string out = std::to_string(x / p);
    uint64_t rest = x % p;
    if (rest != 0) {
      std::string digits = fmt::format("{:0{}}", rest, prec);
      while (!digits.empty() && digits.back() == '0') digits.pop_back();
      out += '.';
      out += digits;
    }
    return out;
  };
  std::string out;
  if (u < 1000000000ULL) {
    if (u < 1000) {
      out = std::to_string(u) + "ns";
    } else if (u < 1000000) {
      out = frac(u, 3) + "\u00b5s";
    } else {
      out = frac(u, 6) + "ms";
    }
  } else {
    uint64_t secs = u / 1000000000ULL;
    uint64_t nanos = u % 1000000000ULL;
    out = frac((secs % 60) * 1000000000ULL + nanos, 9) + "s";
    uint64_t mins = secs / 60;
    if (mins > 0) {
      out = std::to_string(mins % 60) + "m" + out;
      uint64_t hours = mins / 60;
      if (hours > 0) out = std::to_string(hours) + "h" + out;
    }
  }
  if (neg) out.insert(out.begin(), '-');
  return out;
}

std::string VSprintf(std::string_view format, const std::vector<FmtArg>& args, std::vector<Error>* wrapped) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); i++) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (++i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    bool left = false, zero = false, plus = false;
    for (; i < format.size(); i++) {
      char f = format[i];
      if (f == '-')
        left = true;
      else if (f == '0')
        zero = true;
      else if (f == '+')
        plus = true;
      else
        break;
    }
    int width = 0, prec = -1;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') width = width * 10 + (format[i++] - '0');
    if (i < format.size() && format[i] == '.') {
      prec = 0;
      i++;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') prec = prec * 10 + (format[i++] - '0');
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += std::string("%!") + verb + "(MISSING)";
      continue;
    }
    const FmtArg& a = args[next++];
    std::string s;
    bool numeric = false;
    switch (verb) {
      case 'd':
        if (a.kind == FmtArg::Kind::Int) {
          s = std::to_string(a.i);
          if (plus && a.i >= 0) s.insert(s.begin(), '+');
          numeric = true;
        } else if (a.kind == FmtArg::Kind::Uint) {
          s = std::to_string(a.u);
          if (plus) s.insert(s.begin(), '+');
          numeric = true;
        } else if (a.kind == FmtArg::Kind::Dur) {
          s = std::to_string(a.d.count());
          numeric = true;
        } else {
          s = BadVerb(verb, a);
        }
        break;
      case 's':
      case 'v':
        s = Default(a);
        if (a.kind == FmtArg::Kind::Float && verb == 'v' && prec >= 0) s = FormatFloat(a.f, 'g', prec);
        if (a.kind == FmtArg::Kind::Str && prec >= 0 && static_cast<size_t>(prec) < s.size()) s.resize(prec);
        numeric = a.kind == FmtArg::Kind::Int || a.kind == FmtArg::Kind::Uint || a.kind == FmtArg::Kind::Float;
        break;
      case 'w':
        if (a.kind == FmtArg::Kind::Err) {
          s = Default(a);
          if (wrapped && a.e) wrapped->push_back(a.e);
        } else {
          s = BadVerb(verb, a);
        }
        break;
      case 'q':
        if (a.kind == FmtArg::Kind::Int || a.kind == FmtArg::Kind::Uint) {
          std::string r;
          utf8::AppendRune(r, static_cast<char32_t>(a.kind == FmtArg::Kind::Int ? a.i : static_cast<int64_t>(a.u)));
          s = Quote(r);
          s.front() = '\'';
          s.back() = '\'';
        } else {
          s = Quote(Default(a));
        }
        break;
      case 'c':
        if (a.kind == FmtArg::Kind::Int || a.kind == FmtArg::Kind::Uint) {
          utf8::AppendRune(s, static_cast<char32_t>(a.kind == FmtArg::Kind::Int ? a.i : static_cast<int64_t>(a.u)));
        } else {
          s = BadVerb(verb, a);
        }
        break;
      case 'x':
      case 'X': {
        bool upper = verb == 'X';
        if (a.kind == FmtArg::Kind::Int) {
          uint64_t mag = a.i < 0 ? uint64_t(0) - static_cast<uint64_t>(a.i) : static_cast<uint64_t>(a.i);
          s = fmt::format(fmt::runtime(a.i < 0 ? (upper ? "-{:X}" : "-{:x}") : (upper ? "{:X}" : "{:x}")), mag);
          numeric = true;
        } else if (a.kind == FmtArg::Kind::Uint) {
          s = fmt::format(fmt::runtime(upper ? "{:X}" : "{:x}"), a.u);
          numeric = true;
        } else if (a.kind == FmtArg::Kind::Str) {
          s = Hex(a.s, upper);
        } else if (a.kind == FmtArg::Kind::Err) {
          s = Hex(Default(a), upper);
        } else {
          s = BadVerb(verb, a);
        }
        break;
      }
      case 'f':
      case 'g':
        if (a.kind == FmtArg::Kind::Float) {
          s = FormatFloat(a.f, verb, prec);
        } else if (a.kind == FmtArg::Kind::Int) {
          s = FormatFloat(static_cast<double>(a.i), verb, prec);
        } else if (a.kind == FmtArg::Kind::Uint) {
          s = FormatFloat(static_cast<double>(a.u), verb, prec);
        } else {
          s = BadVerb(verb, a);
        }
        numeric = true;
        break;
      default:
        s = BadVerb(verb, a);
    }
    out += Pad(std::move(s), width, left, zero && numeric && !left);
  }
  return out;
}

Error VErrorf(std::string_view format, const std::vector<FmtArg>& args) {
  std::vector<Error> causes;
  std::string msg = VSprintf(format, args, &causes);
  return Wrap(std::move(msg), std::move(causes));
}

}  // namespace vn
