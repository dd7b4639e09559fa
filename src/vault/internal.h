// Helpers shared by the files of the vault package; not part of its interface.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vault/vault.h"

namespace vn::vault {

// Equality of the canonical encodings: each invalid UTF-8 byte counts as U+FFFD.
bool SameText(std::string_view a, std::string_view b);
bool SameTexts(const std::vector<std::string>& a, const std::vector<std::string>& b);
bool SameFields(const std::vector<Field>& a, const std::vector<Field>& b);
// The content fields (type, title, username, password, TOTP, notes, URLs, custom fields).
bool SameContent(const Entry& a, const Entry& b);

}  // namespace vn::vault
