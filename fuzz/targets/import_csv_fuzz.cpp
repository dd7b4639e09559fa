// Password exports read as text: Parse and Detect on the same bytes (import_check.h says what
// must hold).
#include "import_check.h"

VN_FUZZ_TARGET(data) { vn::fuzz::CheckImport("Edge Passwords.csv", data); }
