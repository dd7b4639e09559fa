// Command-line flags in the style the service programs share: a flag is written with one or two
// leading hyphens ("-dir" or "--dir"), its value after an equals sign or as the next argument
// ("-dir=/x", "-dir /x"); a boolean flag takes no next argument, only "-v" or "-v=false".
// Parsing stops at the first argument that is not a flag, or after "--".
//
//   vn::FlagSet fs("vantrel-core");
//   std::string dir;  int64_t pow = 0;  bool version = false;
//   fs.String("dir", &dir, "/tmp/x", "state directory");
//   fs.Int("pow", &pow, 22, "proof-of-work bits");
//   fs.Bool("version", &version, false, "print the version and exit");
//   vn::Error err = fs.Parse(args);   // args without the program name
//   if (vn::Is(err, vn::ErrHelp)) ...  // "-h" or "-help" when no such flag is declared
//   else if (err) { print err.Message() and fs.Usage(); exit 2 }
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vn {

// "-h" or "-help" was given and no flag of that name is declared.
inline const Sentinel ErrHelp{"flag: help requested"};
// Every other parse failure answers to this; the text says what was wrong, e.g.
// "flag provided but not defined: -x" or "invalid value \"y\" for flag -n: parse error".
inline const Sentinel ErrBadFlag{"flag: bad command line"};

class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  // Declares a flag; the target is set to the default at once.
  void String(std::string name, std::string* target, std::string def, std::string usage);
  void Int(std::string name, int64_t* target, int64_t def, std::string usage);
  void Bool(std::string name, bool* target, bool def, std::string usage);

  Error Parse(const std::vector<std::string>& args);
  // The arguments left after the flags.
  const std::vector<std::string>& Args() const { return rest_; }
  // "Usage of <program>:" and each flag in name order with its type, help text and default.
  std::string Usage() const;

 private:
  enum class Type { String, Int, Bool };
  struct Flag {
    Type type;
    void* target;
    std::string def;  // the default as text
    std::string usage;
  };
  Error Set(const std::string& name, Flag& f, std::string_view value);

  std::string program_;
  std::map<std::string, Flag> flags_;
  std::vector<std::string> rest_;
};

// Reads an integer the way the flags do: an optional sign, then decimal digits, or a "0x",
// "0o", "0b" or leading "0" (octal) prefix. Fails with ErrBadFlag ("parse error" or "value out
// of range").
Result<int64_t> ParseFlagInt(std::string_view s);

}  // namespace vn
