// Safari's bookmarks file as found on disk: Load of any bytes, then the views built on what it
// read, and a save that loads back to the same items.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fuzz.h"
#include "safaribm/safaribm.h"

namespace {

// A folder of this process's own, removed at exit.
struct TempDir {
  std::string path;
  TempDir() {
    path = (std::filesystem::temp_directory_path() / "vn-fuzz-safari-XXXXXX").string();
    if (!mkdtemp(path.data())) std::abort();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

const std::string& Dir() {
  static const TempDir dir;
  return dir.path;
}

}  // namespace

VN_FUZZ_TARGET(data) {
  using namespace vn::safaribm;
  const std::string path = Dir() + "/Bookmarks.plist";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  auto f = File::Load(path);
  if (!f) {
    VN_FUZZ_EXPECT(vn::Is(f.error(), ErrUnexpected), f.error().Message());
    return;
  }
  std::vector<BrowserNode> nodes = f->Nodes();
  VN_FUZZ_EXPECT(f->Count() >= 0 && f->PendingChanges() >= 0, "negative count");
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
