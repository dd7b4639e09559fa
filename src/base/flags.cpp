/*
 * Turns command-line text into typed values and writes them straight through the pointers the
 * caller declared. Each declaration stores an untyped target with its type tag in a map, and Parse
 * splits an argument, finds its entry and passes the text to Set, which casts the pointer back by
 * that tag. The targets must therefore still exist when Parse runs. Flags take effect one by one,
 * so those set before a bad argument keep their new values.
 */
#include "base/flags.h"

#include <limits>

namespace vn {
namespace {

inline const Sentinel ErrParse{"parse error", &ErrBadFlag};
inline const Sentinel ErrRange{"value out of range", &ErrBadFlag};

Result<bool> ParseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"})
    if (s == t) return true;
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"})
    if (s == f) return false;
  return Unexpected(ErrParse);
}

}  // namespace

Result<int64_t> ParseFlagInt(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return Unexpected(ErrParse);
  unsigned base = 10;
  // The size test keeps a lone "0" decimal. "010" reads as octal 8, "08" fails because 8 is no
  // octal digit, and "0x" with nothing after it is a parse error.
  if (s.size() > 1 && s[0] == '0') {
    char c = static_cast<char>(s[1] | 0x20);
    if (c == 'x')
      base = 16, s.remove_prefix(2);
    else if (c == 'o')
      base = 8, s.remove_prefix(2);
    else if (c == 'b')
      base = 2, s.remove_prefix(2);
    else
      base = 8, s.remove_prefix(1);
    if (s.empty()) return Unexpected(ErrParse);
  }
  uint64_t v = 0;
  // An overflow is only noted, so the remaining characters are still checked: twenty nines
  // followed by "z" give a parse error, not a range error.
  bool overflow = false;
  for (char ch : s) {
    unsigned d;
    if (ch >= '0' && ch <= '9')
      d = static_cast<unsigned>(ch - '0');
    else if ((ch | 0x20) >= 'a' && (ch | 0x20) <= 'z')
      d = static_cast<unsigned>((ch | 0x20) - 'a' + 10);
    else
      return Unexpected(ErrParse);
    if (d >= base) return Unexpected(ErrParse);
    // Dividing instead of multiplying tests for overflow without wrapping: v * base + d fits
    // exactly when v is at most (max - d) / base.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / base)
      overflow = true;
    else
      v = v * base + d;
  }
  // The negative side reaches one further: -9223372036854775808 is accepted, while the same digits
  // without the sign are out of range.
  const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (overflow || v > limit) return Unexpected(ErrRange);
  // The negation is done unsigned because the magnitude 2^63 has no positive int64_t to negate.
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

void FlagSet::String(std::string name, std::string* target, std::string def, std::string usage) {
  *target = def;
  // Declaring a name again replaces its entry, so Parse then writes only to the newer target.
  flags_[std::move(name)] = Flag{Type::String, target, std::move(def), std::move(usage)};
}

void FlagSet::Int(std::string name, int64_t* target, int64_t def, std::string usage) {
  *target = def;
  flags_[std::move(name)] = Flag{Type::Int, target, std::to_string(def), std::move(usage)};
}

void FlagSet::Bool(std::string name, bool* target, bool def, std::string usage) {
  *target = def;
  flags_[std::move(name)] = Flag{Type::Bool, target, def ? "true" : "false", std::move(usage)};
}

// The target is written only after the text has parsed, so a bad value leaves it as it was.
Error FlagSet::Set(const std::string& name, Flag& f, std::string_view value) {
  switch (f.type) {
    case Type::String:
      *static_cast<std::string*>(f.target) = std::string(value);
      return Error();
    case Type::Int: {
      auto v = ParseFlagInt(value);
      if (!v) return Wrap(Sprintf("invalid value %q for flag -%s: %v", value, name, v.error()), {v.error()});
      *static_cast<int64_t*>(f.target) = *v;
      return Error();
    }
    case Type::Bool: {
      auto v = ParseBool(value);
      if (!v) return Wrap(Sprintf("invalid boolean value %q for -%s: %v", value, name, v.error()), {v.error()});
      *static_cast<bool*>(f.target) = *v;
      return Error();
    }
  }
  return Error();
}

Error FlagSet::Parse(const std::vector<std::string>& args) {
  rest_.clear();
  size_t i = 0;
  for (; i < args.size(); i++) {
    const std::string& s = args[i];
    // A lone "-" counts as an ordinary argument and ends the flags.
    if (s.size() < 2 || s[0] != '-') break;
    size_t minuses = 1;
    if (s[1] == '-') {
      minuses = 2;
      if (s.size() == 2) {  // "--" ends the flags
        i++;
        break;
      }
    }
    std::string name = s.substr(minuses);
    if (name.empty() || name[0] == '-' || name[0] == '=') return Wrap("bad flag syntax: " + s, {ErrBadFlag});
    std::string value;
    bool has_value = false;
    // Only the first equals sign splits: "-dir=a=b" gives "a=b", and "-dir=" gives an explicit
    // empty value.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      if (name == "help" || name == "h") return ErrHelp;
      return Wrap("flag provided but not defined: -" + name, {ErrBadFlag});
    }
    Flag& f = it->second;
    if (f.type == Type::Bool) {
      VN_CHECK(Set(name, f, has_value ? std::string_view(value) : std::string_view("true")));
      continue;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) return Wrap("flag needs an argument: -" + name, {ErrBadFlag});
      // The next argument is taken whatever it looks like, so "-n -5" sets n to -5.
      value = args[++i];
    }
    VN_CHECK(Set(name, f, value));
  }
  // Here i is the first argument not consumed, or args.size() if all were flags. The error returns
  // above leave the list empty.
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Error();
}

std::string FlagSet::Usage() const {
  std::string out = "Usage of " + program_ + ":\n";
  for (const auto& [name, f] : flags_) {
    out += "  -" + name;
    if (f.type == Type::String)
      out += " string";
    else if (f.type == Type::Int)
      out += " int";
    out += "\n    \t" + f.usage;
    // A default equal to the type's zero value is not worth printing.
    bool zero = f.def.empty() || f.def == "0" || f.def == "false";
    if (!zero) {
      if (f.type == Type::String)
        out += " (default " + Quote(f.def) + ")";
      else
        out += " (default " + f.def + ")";
    }
    out += "\n";
  }
  return out;
}

}  // namespace vn
