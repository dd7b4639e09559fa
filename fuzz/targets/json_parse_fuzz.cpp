// The JSON reader: the DOM, the validity check and compaction. Whatever the reader accepts, the
// writer's form of it reads back to the same DOM and is a fixed point of compaction.
#include "base/json/json.h"
#include "fuzz.h"

VN_FUZZ_TARGET(data) {
  using namespace vn::json;
  DecodeOptions opts;
  opts.max_depth = 2000;
  auto dom = Parse(data, opts);
  bool valid = Valid(data, opts);
  VN_FUZZ_EXPECT(valid == dom.has_value(), "Valid and Parse disagree");
  if (!dom) {
    VN_FUZZ_EXPECT(vn::Is(dom.error(), ErrSyntax) || vn::Is(dom.error(), ErrTooLarge), dom.error().Message());
    return;
  }
  // The compact form reads to the same DOM. (Its bytes may still differ from the DOM's written
  // form: an invalid byte is written as the escape \ufffd, the character it reads as raw.)
  auto compact = Compact(data, opts);
  VN_FUZZ_EXPECT(compact.has_value(), compact.error().Message());
  auto reread = Parse(*compact, opts);
  VN_FUZZ_EXPECT(reread.has_value() && *reread == *dom, *compact);
  // The DOM written out reads back to an equal DOM and is already compact.
  std::string out;
  Writer w(out);
  w.Write(*dom);
  VN_FUZZ_EXPECT(w.error().ok(), w.error().Message());
  auto back = Parse(out, opts);
  VN_FUZZ_EXPECT(back.has_value() && *back == *dom, out);
  auto again = Compact(out, opts);
  VN_FUZZ_EXPECT(again.has_value() && *again == out, out);
}
