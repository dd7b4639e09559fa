// Safari's bookmarks file as found on disk: Load of any bytes, then the views built on what it
// read, and a save that loads back to the same items.
#include "fuzz.h"
#include "safaribm/safaribm.h"
#include "temp_dir.h"

VN_FUZZ_TARGET(data) {
  using namespace vn::safaribm;
  static const vn::fuzz::TempDir dir("vn-fuzz-safari");
  const std::string path = dir / "Bookmarks.plist";
  vn::fuzz::WriteFile(path, data);
  auto f = File::Load(path);
  if (!f) {
    VN_FUZZ_EXPECT(vn::Is(f.error(), ErrUnexpected), f.error().Message());
    return;
  }
  std::vector<BrowserNode> nodes = f->Nodes();
  const int count = f->Count();
  const int pending = f->PendingChanges();
  VN_FUZZ_EXPECT(count >= 0 && pending >= 0, "negative count");
  // A binary file is read from its bytes until something needs its tree: decoded, it reads the same.
  (void)f->Root();
  VN_FUZZ_EXPECT(f->Nodes() == nodes, "the decoded file gives other nodes");
  VN_FUZZ_EXPECT(f->Count() == count && f->PendingChanges() == pending, "the decoded file counts otherwise");
  size_t looked = 0;
  for (const BrowserNode& n : nodes) {
    if (++looked > 64) break;
    (void)f->Descendants(n.ID);
    (void)f->DeleteCost(n.ID);
  }

  vn::Error e = f->Save("");
  VN_FUZZ_EXPECT(e.ok(), e.Message());
  auto again = File::Load(path);
  VN_FUZZ_EXPECT(again.has_value(), again.error().Message());
  VN_FUZZ_EXPECT(again->Nodes() == nodes, "items changed by a save");
  VN_FUZZ_EXPECT(again->Format() == f->Format(), "format changed by a save");
}
