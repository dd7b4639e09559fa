// A FileSystem for tests that sits in front of another one and injects faults: the nth call of
// an operation fails, writes stop after a number of bytes, and Crash() puts the files back in
// the state a power cut could leave: file data not flushed with Sync is lost, and names created,
// renamed or removed in a folder that was not flushed with SyncDir afterwards are undone.
//
// The crash model follows each path written, renamed or removed through this object. Pessimistic
// where real file systems vary: emptying a file (CreateTruncate) counts as durable at once, its
// new data only after Sync. Folders made by MkdirAll count as durable at once. Close every file
// before Crash().
#pragma once

#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "base/fs.h"

namespace vn {

// Every injected failure answers to this as well as being an OSError (EIO, or ENOSPC for
// FailWritesAfter).
inline const Sentinel ErrInjectedFault{"fs: injected fault"};

class FaultFileSystem : public FileSystem {
 public:
  enum class Op { Open, Write, Sync, Close, SyncDir, Rename, Remove, Mkdir, Chmod, Exchange, kCount };

  explicit FaultFileSystem(FileSystem& base = RealFS()) : base_(base) {}

  // The nth call of op from now on fails (1 = the next one), once.
  void FailNth(Op op, int n = 1);
  // Every call of op fails until ClearFaults.
  void FailAlways(Op op);
  // Writes go through until `bytes` more bytes have been written in all; the write that
  // crosses the limit stores the part that fits and fails, and so does every later one.
  void FailWritesAfter(uint64_t bytes);
  void ClearFaults();
  // Calls of op so far, failed ones included.
  int Calls(Op op) const;

  // Acts on chosen calls of one operation whose path holds a given text: fails them, or runs a
  // hook just before or just after them (a test program's kill switch). A rename's path is
  // "from to", an exchange's "a b".
  struct Rule {
    Op op = Op::Open;
    std::string path_part;         // "" matches every path
    int nth = 1;                   // the first matching call acted on (1 = the next one)
    int count = 1;                 // matching calls acted on from there; 0: all of them
    int fail_errno = 0;            // fail the call with this error (an injected fault)
    std::function<void()> before;  // run before the call, when it does not fail
    std::function<void()> after;   // run after the call succeeded
  };
  void AddRule(Rule rule);

  // Puts every followed path back to its durable state (see above).
  void Crash();

  Result<Bytes> ReadFile(const std::string& path, size_t maxSize) override;
  Result<std::unique_ptr<WritableFile>> OpenWrite(const std::string& path, WriteMode how, mode_t mode = 0600) override;
  Error SyncDir(const std::string& path) override;
  Error Rename(const std::string& from, const std::string& to) override;
  Error Exchange(const std::string& a, const std::string& b) override;
  Error Remove(const std::string& path) override;
  Error RemoveDir(const std::string& path) override;
  Error MkdirAll(const std::string& path, mode_t mode = 0700) override;
  Error Chmod(const std::string& path, mode_t mode) override;
  Result<FileInfo> Stat(const std::string& path) override;
  Result<FileInfo> Lstat(const std::string& path) override;
  Result<std::string> Readlink(const std::string& path) override;
  Result<std::string> Realpath(const std::string& path) override;
  Result<std::vector<DirEntry>> ListDir(const std::string& path) override;

 private:
  friend class FaultFile;
  struct Content {
    Bytes live;    // what the file holds now
    Bytes synced;  // what a crash would leave
  };
  struct Fault {
    int countdown = 0;
    bool always = false;
  };

  // Counts a call of op and tells whether it must fail (caller holds mu_); `after` receives
  // the hook to run once the call succeeded.
  Error Check(Op op, const std::string& path, const char* name, std::function<void()>* after = nullptr);
  // Starts following path, taking its present content as durable (caller holds mu_).
  void Track(const std::string& path);
  int NewContent();

  FileSystem& base_;
  mutable std::mutex mu_;
  std::array<Fault, static_cast<size_t>(Op::kCount)> faults_{};
  std::array<int, static_cast<size_t>(Op::kCount)> calls_{};
  std::optional<uint64_t> writeBudget_;
  struct RuleState {
    Rule rule;
    int seen = 0;
  };
  std::vector<RuleState> rules_;
  std::vector<Content> contents_;
  std::map<std::string, std::optional<int>> live_;     // path -> content now
  std::map<std::string, std::optional<int>> durable_;  // path -> content after a crash
};

}  // namespace vn
