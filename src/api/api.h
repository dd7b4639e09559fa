// The account server's request and reply records. Bodies are JSON objects whose keys are the
// field names, in the order declared here.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "auth/head.h"
#include "base/bytes.h"
#include "base/json/json.h"
#include "member/log.h"

namespace vn::api {

// The parameters of a pull when the client knows no head: no heads are wanted.
inline constexpr uint64_t kNoHeads = uint64_t{1} << 62;

// A field added here also needs its entry in kJsonFields: the tuple names what goes into the body,
// and nothing else ties the two together.
struct CreateAccount {
  member::Entry Init;   // the genesis entry
  member::Entry First;  // the first device's add-device entry, signed by the root
  uint64_t PoW = 0;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("Init", &CreateAccount::Init), json::Field("First", &CreateAccount::First),
                      json::Field("PoW", &CreateAccount::PoW));
};

struct AppendLog {
  member::Entry Entry;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("Entry", &AppendLog::Entry));
};

// Seen is left out of the body when it is empty, while Entries is written even then. The hour
// stamps have a fixed width with the largest unit first, so comparing them as text orders them by
// time: on one day T09Z sorts before T10Z.
struct LogResponse {
  std::vector<member::Entry> Entries;
  std::map<std::string, std::string> Seen;  // device -> hour stamp such as 2026-10-21T09Z
  static constexpr auto kJsonFields = std::make_tuple(json::Field("Entries", &LogResponse::Entries),
                                                      json::Field("Seen", &LogResponse::Seen, json::kOmitEmpty));
};

struct PullRequest {
  std::string Collection;
  // Commit sequences start at 1, so the default 0 stands before the first commit.
  uint64_t Since = 0;
  uint64_t HeadsFrom = 0;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("Collection", &PullRequest::Collection), json::Field("Since", &PullRequest::Since),
                      json::Field("HeadsFrom", &PullRequest::HeadsFrom));
};

// Seq and Epoch stand outside the signature, which covers the values of the same name inside
// Statement. Blob is tied to the signature through Statement.BlobHash, which VerifySnapshot does
// not compare with the blob.
struct SnapshotData {
  uint64_t Seq = 0;
  uint32_t Epoch = 0;
  Bytes Blob;
  auth::SnapshotStatement Statement;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("Seq", &SnapshotData::Seq), json::Field("Epoch", &SnapshotData::Epoch),
                      json::Field("Blob", &SnapshotData::Blob), json::Field("Statement", &SnapshotData::Statement));
};

// The epoch is found in Head, and Head.EntryHash ties the blob to the signed head.
struct CommitData {
  uint64_t Seq = 0;
  auth::Head Head;
  Bytes Blob;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("Seq", &CommitData::Seq), json::Field("Head", &CommitData::Head),
                      json::Field("Blob", &CommitData::Blob));
};

struct PullResponse {
  uint64_t HeadSeq = 0;
  std::vector<auth::Head> Heads;
  std::optional<SnapshotData> Snapshot;
  // To be checked as a chain with VerifyHead, each against the one before, the commits have to be
  // in order without gaps: 7, 8, 9 pass, while 7, 9 gives ErrBadChain.
  std::vector<CommitData> Commits;
  bool More = false;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("HeadSeq", &PullResponse::HeadSeq), json::Field("Heads", &PullResponse::Heads),
                      json::Field("Snapshot", &PullResponse::Snapshot), json::Field("Commits", &PullResponse::Commits),
                      json::Field("More", &PullResponse::More));
};

// Collection and Epoch also occur in Head, where they are signed, so both places must be filled
// alike. The sequence is given in Head alone.
struct CommitRequest {
  std::string Collection;
  uint32_t Epoch = 0;
  Bytes Blob;
  auth::Head Head;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("Collection", &CommitRequest::Collection), json::Field("Epoch", &CommitRequest::Epoch),
      json::Field("Blob", &CommitRequest::Blob), json::Field("Head", &CommitRequest::Head));
};

// Unlike a commit request, this repeats the sequence beside the signed record and leaves the epoch
// to Statement.
struct SnapshotRequest {
  std::string Collection;
  uint64_t Seq = 0;
  Bytes Blob;
  auth::SnapshotStatement Statement;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("Collection", &SnapshotRequest::Collection), json::Field("Seq", &SnapshotRequest::Seq),
      json::Field("Blob", &SnapshotRequest::Blob), json::Field("Statement", &SnapshotRequest::Statement));
};

// The body of a refusal.
struct ErrorRecord {
  std::string Error;
  std::string Code;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("Error", &ErrorRecord::Error), json::Field("Code", &ErrorRecord::Code));
};

}  // namespace vn::api
