// The watched import folder: a folder into which the user saves password exports. Every few
// seconds Scan looks at it; a file that has stopped changing and is a recognisable export is
// parsed, handed to the Ingest hook, reported, and destroyed (zeroed, flushed, removed: it holds
// every password in the clear). Files that can't be used are remembered and left alone until
// they change. The watcher keeps no state on disk: after a restart every file is a candidate
// again.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "base/time.h"
#include "pw/importer/importer.h"

namespace vn {
class Context;
}

namespace vn::pw::inbox {

inline constexpr std::chrono::seconds kPollInterval{3};
inline constexpr std::chrono::seconds kMinAge{2};
inline constexpr int64_t kMaxSize = 52'428'800;

// What happened to one file.
inline constexpr std::string_view kImported = "imported";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kIgnoredEncrypted = "ignored-encrypted";
inline constexpr std::string_view kIgnoredTooLarge = "ignored-too-large";

// What the ingest hook did with a file's items.
struct Ingested {
  int64_t added = 0;
  int64_t dups = 0;
  int64_t near = 0;
  int64_t too_large = 0;  // items left out because the vault can't hold one that large
};

struct Event {
  std::string file;  // the name within the folder
  importer::Format format;
  std::string source;
  int64_t items = 0;
  int64_t skipped = 0;
  int64_t attachments = 0;  // attached files and documents the items could not carry
  Ingested ingested;
  std::string action;
  Error err;  // the failure, or why an imported file couldn't be deleted
};

// An export that was read, and none of whose records gave an item (all of them skipped): an
// import would add nothing and report it as done, and the file (the user's only readable copy
// of those records, maybe) would be destroyed. Such an import fails with this, and its file is
// left where it is.
inline const Sentinel ErrNothingImportable{"no entry of the export can be imported"};

// ErrNothingImportable when nothing of a parsed export can be imported though it had records;
// none otherwise (an export without records imports nothing, and that is all it holds).
Error NothingImportable(const importer::ParsedExport& parsed);

// Whether an ingest added nothing because every new item was too large for the vault: the
// export then stays where it is (as one with nothing importable does), since it holds the only
// readable copy of those items that the import left out.
inline bool NothingAddedForSize(const Ingested& i) { return i.added == 0 && i.too_large > 0; }

// Names never examined: hidden files, office lock files, downloads in progress and temporaries.
bool SkipName(std::string_view name);

class Watcher {
 public:
  std::string dir;
  std::chrono::nanoseconds min_age{0};  // not positive: kMinAge
  int64_t max_size = 0;                 // 1 to kMaxSize - 1 apply; anything else is kMaxSize
  // Adds the parsed items to the vault. None: every export fails with "no vault to import into".
  std::function<vn::Result<Ingested>(const Context& ctx, std::string_view file, const importer::ParsedExport& parsed)>
      ingest;
  std::function<Time()> now;          // none: the wall clock
  std::function<void(Event)> report;  // receives every event, under the watcher's lock
  FileSystem* fs = &RealFS();
  // For tests: runs between a scan's look at a file and its opening for reading.
  std::function<void(const std::string& path)> before_open;

  // Scan at once and then every interval (kPollInterval when not positive) until ctx ends.
  void Run(const Context& ctx, std::chrono::nanoseconds interval);
  // One pass; the events in the order they happened.
  vn::Result<std::vector<Event>> Scan(const Context& ctx);

 private:
  struct Stat {
    int64_t size = 0;
    int64_t mtime_ns = 0;
    friend bool operator==(const Stat&, const Stat&) = default;
  };
  // The outcome of one stable file: an event or none, and whether it is handled.
  std::pair<std::optional<Event>, bool> Process(const Context& ctx, const std::string& name, const Stat& st);

  std::mutex mu_;
  std::map<std::string, Stat, std::less<>> pending_;
  std::map<std::string, Stat, std::less<>> done_;
};

}  // namespace vn::pw::inbox
