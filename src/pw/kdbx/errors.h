// The error identities of the KDBX package. Callers test for them with Is() through any
// wrapping; detail messages read "<identity's text>: <detail>".
#pragma once

#include "base/error.h"

namespace vn::pw::kdbx {

inline const Sentinel ErrDamaged{"kdbx: damaged database"};
inline const Sentinel ErrUnsupported{"kdbx: unsupported database"};
inline const Sentinel ErrWrongCredentials{"kdbx: wrong password or key file"};
inline const Sentinel ErrTooDeep{"kdbx: xml nested too deeply"};
inline const Sentinel ErrDuplicate{"kdbx: a group or entry appears twice in the tree"};

}  // namespace vn::pw::kdbx
