// Installing an update archive: its signature is checked against the build's key before a
// byte of it is unpacked; it is unpacked into a fresh folder beside the program folder, which
// then takes the program folder's place by rename.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "base/fs.h"

namespace vn::app {

inline const Sentinel ErrBadSigningKey{"update: the update signing key is not a 32-byte Ed25519 key in Base64"};
inline const Sentinel ErrBadLength{"update: the archive's length is not the one the feed announced"};
inline const Sentinel ErrBadSignature{"update: the archive's signature does not verify"};
inline const Sentinel ErrUnsafeArchive{"update: the archive holds a member that cannot be unpacked safely"};
inline const Sentinel ErrArchiveTooLarge{"update: the archive unpacks to more than is allowed"};
inline const Sentinel ErrBadArchive{"update: the archive is not a readable zip file"};
// The fresh folder could not take the program folder's place, nor could the program folder be
// put back: it is left beside its place, under the name the message gives.
inline const Sentinel ErrProgramFolderAside{"update: the program folder could not be put back"};

using SigningKey = std::array<uint8_t, 32>;

// The build's key from its Base64 text: exactly 32 bytes, or ErrBadSigningKey (also for "").
Result<SigningKey> ParseSigningKey(std::string_view text);

// The archive is `length` bytes long and `signature_b64` is the key's signature of it.
Error VerifyArchive(ByteView archive, int64_t length, std::string_view signature_b64, const SigningKey& key);

struct UnpackLimits {
  uint64_t member = uint64_t{256} << 20;  // one member, unpacked
  uint64_t total = uint64_t{1} << 30;     // all members together
  uint64_t members = 20000;
};

// Unpacks a zip archive held in memory into `dest`, which must not exist yet. Members with an
// absolute name, a ".." element, a backslash or a NUL, symbolic links, and members or totals
// beyond the limits are refused (ErrUnsafeArchive, ErrArchiveTooLarge) before anything is
// written; on any failure `dest` is removed again.
Error UnpackZip(FileSystem& fs, ByteView archive, const std::string& dest, const UnpackLimits& limits = {});

// Puts `fresh` in the place of `target` by rename: target moves aside to a sibling, fresh takes
// its name, and the old one is removed. A failure of the second rename puts target back; when
// that fails too, the error answers to ErrProgramFolderAside as well as to the first failure.
Error SwapFolders(FileSystem& fs, const std::string& target, const std::string& fresh);

// Removes a folder and everything under it (symbolic links themselves, never their targets).
Error RemoveTree(FileSystem& fs, const std::string& path);

}  // namespace vn::app
