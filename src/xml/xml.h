// The one strict set-up of expat that every XML reader here uses (property lists, KeePass
// key files and databases). A document is read as UTF-8 and nothing else; an XML declaration
// that names another version than 1.0 or another encoding than UTF-8 is refused, and so is any
// entity declaration (internal, external or parameter) and any reference to an entity that was
// not declared. No external entity is ever loaded, and attribute defaults that a document type
// declaration would add are not reported: readers see only what the document's tags say.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vn::xml {

// The document is not well-formed XML or breaks the set-up above. The error's text says what
// and where ("not well-formed (invalid token) at line 3"), without this identity's text.
inline const Sentinel ErrMalformed{"xml: malformed document"};

// One attribute as written in a start tag: its qualified name (prefix:local when it has a
// prefix) and its value with references resolved.
struct Attr {
  std::string_view name;
  std::string_view value;
};

// A streaming reader. Subclasses receive the tags and text in document order; comments,
// processing instructions and the document type declaration are skipped. Names are qualified
// names exactly as written (no namespace processing).
class StrictReader {
 public:
  // How the parser itself refused a document, for readers that word some failures in their
  // own terms. kNone after success, after a handler's Fail and for the set-up's own refusals.
  enum class Stop : uint8_t {
    kNone,
    kIncomplete,  // the input ended inside the document, or held no element at all
    kAfterRoot,   // something other than white space, comments and processing instructions
                  // follows the root element
    kMismatch,    // an end tag that does not close the innermost open element
    kBadToken,    // a syntax error or a character that cannot stand where it is
    kOther,
  };

  StrictReader() = default;
  virtual ~StrictReader() = default;
  StrictReader(const StrictReader&) = delete;
  StrictReader& operator=(const StrictReader&) = delete;

 protected:
  virtual void OnStart(std::string_view name, const std::vector<Attr>& attrs) = 0;
  virtual void OnEnd(std::string_view name) = 0;
  // Character data, possibly in several pieces; CDATA sections arrive as character data.
  virtual void OnText(std::string_view text) = 0;

  // Reads the whole document. Returns the error a handler gave to Fail, or an error that is
  // ErrMalformed for a document the parser or the set-up refused, or no error.
  Error Parse(std::string_view data);

  // Stops the parse; Parse returns err (the first one when called again).
  void Fail(Error err);
  // Whether a handler has failed or the parser has stopped.
  bool failed() const { return static_cast<bool>(err_); }
  // The line the parser is at (1-based), for messages of the subclass.
  size_t Line() const;
  // After a failed Parse: how the parser stopped, and the byte offset in the document where it
  // did (the start of the offending token where the parser knows it).
  Stop stop() const { return stop_; }
  size_t stopOffset() const { return stopOffset_; }

 private:
  struct Callbacks;
  void Refuse(std::string_view what);

  void* parser_ = nullptr;
  Error err_;
  std::vector<Attr> attrs_;
  Stop stop_ = Stop::kNone;
  size_t stopOffset_ = 0;
};

}  // namespace vn::xml
