// Signed collection heads (one per commit, chained by hash) and snapshot statements, and the
// verifier's view of a member device.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/json/json.h"
#include "keys/keys.h"

namespace vn::auth {

inline const Sentinel ErrAccountMismatch{"auth: account mismatch"};
inline const Sentinel ErrBadSignature{"auth: bad signature"};
inline const Sentinel ErrNotAllowed{"auth: device not allowed for this collection"};
inline const Sentinel ErrBadChain{"auth: head does not extend the previous head"};

using Hash32 = std::array<uint8_t, 32>;

// The only head format version written and accepted.
inline constexpr uint8_t kHeadVersion = 2;

struct Head {
  uint8_t Version = 0;
  std::string AccountID;
  std::string Collection;
  uint64_t Seq = 0;
  Hash32 EntryHash{};  // SHA-256 of the commit's sealed blob
  Hash32 Prev{};       // hash of the previous head; zero for sequence 1
  uint64_t LogSeq = 0;
  Hash32 LogHash{};
  uint32_t Epoch = 0;
  std::string DeviceID;  // set by SignHead
  int64_t Time = 0;      // Unix seconds
  Bytes Sig;

  // The signed bytes; Version and Sig are not part of them.
  Bytes Message() const;
  // SHA-256 of the message followed by the signature as a byte string.
  Hash32 Hash() const;

  bool operator==(const Head&) const = default;

  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("Version", &Head::Version, json::kOmitEmpty), json::Field("AccountID", &Head::AccountID),
      json::Field("Collection", &Head::Collection), json::Field("Seq", &Head::Seq),
      json::Field("EntryHash", &Head::EntryHash), json::Field("Prev", &Head::Prev),
      json::Field("LogSeq", &Head::LogSeq, json::kOmitEmpty), json::Field("LogHash", &Head::LogHash),
      json::Field("Epoch", &Head::Epoch, json::kOmitEmpty), json::Field("DeviceID", &Head::DeviceID),
      json::Field("Time", &Head::Time), json::Field("Sig", &Head::Sig));
};

struct SnapshotStatement {
  std::string AccountID;
  std::string Collection;
  uint64_t Seq = 0;   // commit the snapshot stands at; 0 before the first
  Hash32 HeadHash{};  // zero when the writer holds no head
  Hash32 BlobHash{};  // SHA-256 of the sealed snapshot blob
  uint64_t LogSeq = 0;
  Hash32 LogHash{};
  uint32_t Epoch = 0;
  std::string DeviceID;  // set by SignSnapshot
  int64_t Time = 0;
  Bytes Sig;

  Bytes Message() const;

  bool operator==(const SnapshotStatement&) const = default;

  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("AccountID", &SnapshotStatement::AccountID),
      json::Field("Collection", &SnapshotStatement::Collection), json::Field("Seq", &SnapshotStatement::Seq),
      json::Field("HeadHash", &SnapshotStatement::HeadHash), json::Field("BlobHash", &SnapshotStatement::BlobHash),
      json::Field("LogSeq", &SnapshotStatement::LogSeq), json::Field("LogHash", &SnapshotStatement::LogHash),
      json::Field("Epoch", &SnapshotStatement::Epoch), json::Field("DeviceID", &SnapshotStatement::DeviceID),
      json::Field("Time", &SnapshotStatement::Time), json::Field("Sig", &SnapshotStatement::Sig));
};

// A member device as verification sees it.
struct Device {
  std::string AccountID;
  std::string ID;
  Bytes SignPub;
  std::vector<std::string> Collections;  // sorted ascending by byte value

  bool Allows(std::string_view collection) const;
};

// The identifier of a private key's public half.
std::string DeviceID(const keys::PrivateKey& key);

// Sets head.DeviceID from the key, then head.Sig.
void SignHead(const keys::PrivateKey& key, Head& head);
// Sets st.DeviceID to device_id, then st.Sig.
void SignSnapshot(const keys::PrivateKey& key, std::string_view device_id, SnapshotStatement& st);

// Checks that head is a good head by device and, when previous is given, that it is previous
// itself or its direct successor.
Error VerifyHead(const Device& device, const Head& head, const Head* previous);
// Checks the statement's account, signer and signature (not whether the device may write).
Error VerifySnapshot(const Device& device, const SnapshotStatement& st);

}  // namespace vn::auth
