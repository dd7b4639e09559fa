// The KeePass connector's file access, over the FileSystem seam: checking and resolving the
// database path, examining the file before each read, reading it whole with its fingerprint,
// replacing it atomically only while no other application changed it, creating new database
// files without ever replacing one, reading key files, and the package's error values.
//
// Every file is read through FileSystem::ReadFile, which opens without blocking, takes regular
// files only and caps the size, so a FIFO, socket or device at a chosen path gives an error
// instead of a read that never ends.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/random.h"
#include "base/time.h"
#include "pw/model/connector.h"

namespace vn::pw::keepass {

inline const Sentinel ErrFileMissing{
    "the KeePass file isn't there any more (moved, renamed or deleted?); choose it again on the account page"};
inline const Sentinel ErrNotDownloaded{
    "the KeePass file is in iCloud Drive but not downloaded to this Mac; in Finder, Control-click it and choose "
    "Download Now (or Keep Downloaded)"};
inline const Sentinel ErrNotAllowed{
    "Vantrel isn't allowed to read the KeePass file; choose it again on the account page, or allow Vantrel in System "
    "Settings › Privacy & Security › Files and Folders"};
inline const Sentinel ErrKeyFileMissing{"the key file isn't there any more; choose it again on the account page"};
inline const Sentinel ErrWrongPassword{"wrong master password or key file"};
inline const Sentinel ErrUnsupportedFile{
    "this KeePass file uses something Vantrel can't open (an old .kdb file, the Twofish cipher, or a hardware key / "
    "challenge-response); in KeePassXC, Database › Database Settings › Security can switch the cipher to AES or "
    "ChaCha20"};
inline const Sentinel ErrNotKeePass{"this file isn't a KeePass database, or it is damaged"};
// The database's key settings (Argon2 or AES-KDF) cost more than Vantrel spends on opening a
// file. The error's text names the cost (KeySettingsTooCostly); it wraps the reader's error.
inline const Sentinel ErrKeySettingsTooCostly{"this database's key settings would take too long to open here"};
inline const Sentinel ErrFileChanged{
    "the KeePass file changed in another app while Vantrel was saving; nothing was saved, Vantrel tries again at the "
    "next sync"};

// ErrKeySettingsTooCostly for the reader's error `err`, which holds a kdbx::KdfCostError: the
// sentence for the user names the cost, and err stays below it for the log.
Error KeySettingsTooCostly(const Error& err);

// Locked: the stored credentials no longer open the file, or none are stored.
const Error& ErrStaleCredentials();
const Error& ErrNeedPassword();
// Read-only: the database does not recycle, so nothing is removed from it.
const Error& ErrRecycleBinOff();

inline constexpr int64_t kMaxDatabaseSize = int64_t{256} << 20;
// A temporary of a save that is this old belongs to a save that ended without finishing: no
// save takes that long between writing its temporary and swapping it in.
inline constexpr std::chrono::minutes kStaleTemporary{10};
inline constexpr int64_t kMaxKeyFileSize = int64_t{1} << 20;
// The file-system flag of a cloud placeholder whose content is not on this machine.
inline constexpr uint32_t kDatalessFlag = 0x40000000;

// What stat says of a file, with the file-system flags where the platform has them (none here:
// always 0; tests set them).
struct FileStat {
  FileInfo info;
  uint32_t flags = 0;
};

// What the connector knows of the file it last read or wrote. Zero: nothing.
struct FileState {
  std::array<uint8_t, 32> sum{};
  int64_t size = 0;
  int64_t mtime_ns = 0;
  mode_t mode = 0;  // permission bits only
  // The same size and modification time as info.
  bool Same(const FileInfo& info) const { return info.size == size && info.mtime_ns == mtime_ns; }
};

// The file access functions, on one file system. Stateless; the connector calls them under its
// lock. flagsOf lets tests report file-system flags for a path.
class Files {
 public:
  explicit Files(FileSystem& fs = RealFS(), RandomSource& random = SystemRandom()) : fs_(&fs), random_(&random) {}
  std::function<uint32_t(const std::string&)> flags_of;

  FileSystem& fs() const { return *fs_; }

  // An absolute path with symbolic links resolved (unchanged when resolving fails).
  Result<std::string> Resolve(const std::string& path) const;
  Result<FileStat> StatFile(const std::string& path) const;
  struct Read {
    Bytes data;
    FileState state;
  };
  Result<Read> ReadFile(const std::string& path) const;
  // Replaces path with data through a temporary file beside it, only while path still holds
  // the content prev was read from (else ErrFileChanged, and path stays as it is). Where the
  // file system can swap two names, the new file is swapped in and what it pushed out is
  // compared with prev afterwards (and swapped back on a difference), so even a save another
  // application makes in the last moment is kept; elsewhere the content is compared just
  // before the rename.
  Result<FileState> WriteAtomic(const std::string& path, ByteView data, const FileState& prev) const;
  // Removes the temporaries of WriteAtomic beside path that a run ended in the middle of a save
  // left behind: regular files of exactly that name pattern, older than kStaleTemporary,
  // zeroed before they go; links are left alone. Answers how many went; failures are skipped.
  int RemoveStaleTemporaries(const std::string& path, Time now) const;
  // The start of the name of path's temporaries, with its folder.
  static std::string TempPrefix(const std::string& path);
  // A new file of mode 0600; never replaces one. The name must end in ".kdbx".
  Error CreateFile(const std::string& path, ByteView data) const;
  // The key file's bytes; nullopt for an empty path.
  Result<std::optional<Bytes>> ReadKeyFile(const std::string& path) const;

  Error NotDownloaded(const std::string& path) const;
  bool PlaceholderExists(const std::string& path) const;
  static bool Dataless(const FileStat& st) { return (st.flags & kDatalessFlag) != 0; }

 private:
  FileSystem* fs_;
  RandomSource* random_;
};

}  // namespace vn::pw::keepass
