#include "xml/xml.h"

#include <expat.h>

#include <algorithm>
#include <cstring>

namespace vn::xml {

namespace {

XML_Parser P(void* p) { return static_cast<XML_Parser>(p); }

bool EqualFold(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

StrictReader::Stop Classify(XML_Error code) {
  switch (code) {
    case XML_ERROR_NO_ELEMENTS:
    case XML_ERROR_UNCLOSED_TOKEN:
    case XML_ERROR_PARTIAL_CHAR:
    case XML_ERROR_UNCLOSED_CDATA_SECTION:
      return StrictReader::Stop::kIncomplete;
    case XML_ERROR_JUNK_AFTER_DOC_ELEMENT:
      return StrictReader::Stop::kAfterRoot;
    case XML_ERROR_TAG_MISMATCH:
      return StrictReader::Stop::kMismatch;
    case XML_ERROR_SYNTAX:
    case XML_ERROR_INVALID_TOKEN:
      return StrictReader::Stop::kBadToken;
    default:
      return StrictReader::Stop::kOther;
  }
}

}  // namespace

// Expat's callbacks, forwarded to the reader (and silenced once it has failed: expat may still
// deliver a few events after being stopped).
struct StrictReader::Callbacks {
  static StrictReader* R(void* self) { return static_cast<StrictReader*>(self); }

  static void Start(void* self, const XML_Char* name, const XML_Char** atts) {
    StrictReader* r = R(self);
    if (r->failed()) return;
    // Attributes that a DTD's defaults added follow the specified ones; they are left out.
    int specified = XML_GetSpecifiedAttributeCount(P(r->parser_));
    r->attrs_.clear();
    for (int i = 0; i + 1 < specified && atts[i] != nullptr; i += 2) r->attrs_.push_back(Attr{atts[i], atts[i + 1]});
    r->OnStart(name, r->attrs_);
  }
  static void End(void* self, const XML_Char* name) {
    if (!R(self)->failed()) R(self)->OnEnd(name);
  }
  static void Text(void* self, const XML_Char* s, int len) {
    if (!R(self)->failed()) R(self)->OnText(std::string_view(s, static_cast<size_t>(len)));
  }
  static void Decl(void* self, const XML_Char* version, const XML_Char* encoding, int /*standalone*/) {
    StrictReader* r = R(self);
    if (version != nullptr && std::strcmp(version, "1.0") != 0)
      return r->Refuse(Sprintf("XML version %q is not supported", version));
    if (encoding != nullptr && !EqualFold(encoding, "UTF-8"))
      return r->Refuse(Sprintf("encoding %q is not supported", encoding));
  }
  static void EntityDecl(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                         const XML_Char*, const XML_Char*) {
    R(self)->Refuse("entity declarations are not allowed");
  }
  static void SkippedEntity(void* self, const XML_Char* name, int /*is_parameter_entity*/) {
    R(self)->Refuse(Sprintf("undefined entity %q", name));
  }
};

void StrictReader::Fail(Error err) {
  if (!err_) err_ = std::move(err);
  if (parser_ != nullptr) XML_StopParser(P(parser_), XML_FALSE);
}

void StrictReader::Refuse(std::string_view what) {
  Fail(Wrap(Sprintf("%s at line %d", what, static_cast<uint64_t>(Line())), {ErrMalformed}));
}

size_t StrictReader::Line() const {
  return parser_ == nullptr ? 0 : static_cast<size_t>(XML_GetCurrentLineNumber(P(parser_)));
}

Error StrictReader::Parse(std::string_view data) {
  err_ = Error();
  stop_ = Stop::kNone;
  stopOffset_ = 0;
  // Expat switches to UTF-16 on a UTF-16 byte-order mark or a NUL byte among the first two,
  // whatever encoding it was given; neither can start a UTF-8 document.
  if (data.starts_with("\xFF\xFE") || data.starts_with("\xFE\xFF") ||
      (data.size() >= 2 && (data[0] == '\0' || data[1] == '\0')))
    return Wrap("the document is not UTF-8 at line 1", {ErrMalformed});
  // The encoding given here overrides whatever the document declares, so no other encoding is
  // ever decoded; the declaration handler refuses documents that name one.
  XML_Parser p = XML_ParserCreate("UTF-8");
  if (p == nullptr) return Wrap("no memory for an XML parser", {ErrMalformed});
  parser_ = p;
  XML_SetUserData(p, this);
  XML_SetElementHandler(p, &Callbacks::Start, &Callbacks::End);
  XML_SetCharacterDataHandler(p, &Callbacks::Text);
  XML_SetXmlDeclHandler(p, &Callbacks::Decl);
  XML_SetEntityDeclHandler(p, &Callbacks::EntityDecl);
  XML_SetSkippedEntityHandler(p, &Callbacks::SkippedEntity);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
  // No external-entity handler is installed: nothing outside the document is ever read.
  // Expat copies what it is given into a buffer of its own, so the document goes in pieces:
  // the copy stays small however large the document is.
  size_t off = 0;
  do {
    size_t chunk = std::min<size_t>(data.size() - off, size_t{256} << 10);
    bool last = off + chunk == data.size();
    if (XML_Parse(p, data.data() + off, static_cast<int>(chunk), last) != XML_STATUS_OK) {
      if (!err_) {
        XML_Index at = XML_GetCurrentByteIndex(p);
        stop_ = Classify(XML_GetErrorCode(p));
        stopOffset_ = at < 0 ? data.size() : std::min(data.size(), static_cast<size_t>(at));
      }
      if (!err_)
        err_ = Wrap(Sprintf("%s at line %d", XML_ErrorString(XML_GetErrorCode(p)),
                            static_cast<uint64_t>(XML_GetCurrentLineNumber(p))),
                    {ErrMalformed});
      break;
    }
    off += chunk;
  } while (off < data.size());
  XML_ParserFree(p);
  parser_ = nullptr;
  attrs_.clear();
  return err_;
}

}  // namespace vn::xml
