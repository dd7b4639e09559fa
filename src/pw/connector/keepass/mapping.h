// How KeePass entries and password items translate into each other. An entry has five standard
// strings and free-form custom strings; an item has typed fields. The mapping reserves the
// standard keys, the extra-URL keys of KeePass2Android ("KP2A_URL", "KP2A_URL_<n>"), the
// one-time-password keys of several KeePass plug-ins ("otp", "TimeOtp-*", "TOTP Seed",
// "TOTP Settings"), passkey keys ("KPEX_PASSKEY_*") and "Vantrel type", and maps every other
// string to a custom field ("Section: Name" when the field has a section).
//
// ToItem reads an entry; Changes lists, in a fixed order, the string writes, deletions and tag
// change that make an entry say what an item says, touching nothing that already agrees; Apply
// carries them out. None of them fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pw/kdbx/kdbx.h"
#include "pw/model/item.h"

namespace vn::pw::keepass {

// One step of a write: a string written (key, value, protection), a string removed (del), or,
// with an empty key and del unset, the entry's tags replaced.
struct Change {
  std::string key;
  std::string value;
  bool protect = false;
  bool del = false;
  std::vector<std::string> tags;
  friend bool operator==(const Change&, const Change&) = default;
};

// The 16 bytes as 32 lower-case hexadecimal digits: an item's id, and a container's.
std::string IdOf(const kdbx::UUID& u);
// Hexadecimal digits of either case that make exactly 16 bytes.
std::optional<kdbx::UUID> ParseID(std::string_view text);
// The entry's modification time as an RFC 3339 date-time in UTC: the item's Version.
std::string VersionOf(const kdbx::Entry& e);

bool Reserved(std::string_view key);
// "KP2A_URL", or "KP2A_URL_" and a decimal integer (an optional sign, then digits).
bool IsExtraURLKey(std::string_view key);
// 0 for "KP2A_URL", else the number after "KP2A_URL_" (of a key IsExtraURLKey accepts).
int64_t ExtraIndex(std::string_view key);
std::string ExtraURLKey(int64_t n);

struct FieldName {
  std::string section, name;
};
// At the first ": " that stands after at least one character; else a name without section.
FieldName SplitFieldName(std::string_view key);
std::string JoinFieldName(std::string_view section, std::string_view name);

// "login" when the item has a user name, password, one-time password or URL; else "note".
std::string ContentType(const model::Item& item);
bool WritableType(std::string_view type);
bool HasPasskey(const kdbx::Entry& e);

// "URL", then the extra-URL keys by number, each trimmed, blanks skipped, duplicates kept.
std::vector<std::string> URLs(const kdbx::Entry& e);
// The entry's one-time password as an otpauth URI (or as stored, when it is a URI already);
// "" when it has none. label names the account in a URI made from a bare secret.
std::string ReadTOTP(const kdbx::Entry& e, std::string_view label);
// A bare secret as "otpauth://totp/<label>?secret=<SECRET>"; a text holding "://" unchanged.
std::string ToOTPAuth(std::string_view value, std::string_view label);

model::Item ToItem(const kdbx::Entry& e, std::string_view connector, std::string_view container);
std::vector<Change> Changes(const kdbx::Entry& e, const model::Item& item);
void Apply(kdbx::Entry& e, const std::vector<Change>& changes);

}  // namespace vn::pw::keepass
