// The XML tree of KeePass documents: a document that parses is written and parsed again, and
// the second tree must equal the first; a document that does not parse fails with one of the
// package's identities. Never a crash, and no allocation beyond the input's budget (the
// element limit is lowered so that the largest tree fits it).
#include <cstdio>

#include "fuzz.h"
#include "pw/kdbx/errors.h"
#include "pw/kdbx/tree_equal.h"
#include "pw/kdbx/xmltree.h"

namespace {

using namespace vn;
using namespace vn::pw::kdbx;

// Within the fuzzer's memory budget.
constexpr size_t kMaxElements = 200000;

}  // namespace

VN_FUZZ_TARGET(data) {
  auto t = ParseXML(data, kMaxElements);
  if (!t) {
    VN_FUZZ_EXPECT(Is(t.error(), ErrDamaged) || Is(t.error(), ErrUnsupported), t.error().Message());
    if (fuzz::Verbose()) std::fprintf(stderr, "refused: %s\n", t.error().Message().c_str());
    return;
  }
  VN_FUZZ_EXPECT(t->NodeCount() <= kMaxElements, "element count");
  std::string out;
  Error err = WriteXML(out, *t->Root());
  VN_FUZZ_EXPECT(!err, err.Message());
  auto again = ParseXML(out, kMaxElements);
  VN_FUZZ_EXPECT(again.has_value(), again.error().Message() + "\n" + out.substr(0, 2000));
  std::string diff = test::TreeDiff(t->Root(), again->Root());
  VN_FUZZ_EXPECT(diff.empty(), diff);
  // Written once more, the document is byte for byte the same.
  std::string out2;
  VN_FUZZ_EXPECT(!WriteXML(out2, *again->Root()) && out2 == out, "second write");
  if (fuzz::Verbose()) std::fprintf(stderr, "parsed: %zu elements, %zu bytes written\n", t->NodeCount(), out.size());
}
