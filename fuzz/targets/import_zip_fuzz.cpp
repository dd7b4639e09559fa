// The zip exports: Parse and Detect of archive bytes. The caps on what an archive may inflate
// are lowered so that the items of a small, highly compressed archive fit the allocation
// budget (an entry of 32 KiB of one-letter CSV records makes about 7 MB of items).
#include "import_check.h"

VN_FUZZ_TARGET(data) { vn::fuzz::CheckImport("export.zip", data, {.entry = 32 << 10, .total = 96 << 10}); }
