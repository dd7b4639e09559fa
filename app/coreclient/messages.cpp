/*
 * Translates error kinds between enum value, wire text and identity through one constant table,
 * and builds a CoreError from an answer's error object. Both directions use the same rows:
 * KindFromRaw searches them by text, Row indexes them by enum value. AnswerID stands apart: it
 * decodes just the id of a line, so it needs no result type.
 */
#include "coreclient/messages.h"

#include <array>

namespace vn::app {

namespace {

struct KindRow {
  CoreError::Kind kind;
  std::string_view raw;
  // Held by address because Matches compares addresses; a copy of a sentinel would never match.
  const Sentinel* sentinel;
};

using K = CoreError::Kind;
// Rows must stand in the enum's declaration order, since Row uses the value as index: Locked is 2
// and finds the third row. Unknown stays last because Row falls back to the last row.
const std::array<KindRow, CoreError::kKinds> kKindTable = {{
    {K::NoAccess, "no-access", &ErrCoreNoAccess},
    {K::NoAccount, "no-account", &ErrCoreNoAccount},
    {K::Locked, "locked", &ErrCoreLocked},
    {K::Network, "network", &ErrCoreNetwork},
    {K::Conflict, "conflict", &ErrCoreConflict},
    {K::Format, "format", &ErrCoreFormat},
    {K::Server, "server", &ErrCoreServer},
    {K::Removed, "removed", &ErrCoreRemoved},
    {K::Rejected, "rejected", &ErrCoreRejected},
    {K::ICloudBusy, "icloud-busy", &ErrCoreICloudBusy},
    {K::Limit, "limit", &ErrCoreLimit},
    {K::Deleted, "deleted", &ErrCoreDeleted},
    {K::Transport, "transport", &ErrCoreTransport},
    {K::Unknown, "unknown", &ErrCoreUnknown},
}};

const KindRow& Row(CoreError::Kind kind) {
  const auto i = static_cast<size_t>(kind);
  return kKindTable[i < kKindTable.size() ? i : kKindTable.size() - 1];
}

}  // namespace

std::optional<int64_t> AnswerID(std::string_view line) {
  if (detail::ExpectObject(line)) return std::nullopt;
  auto r = json::Decode<IDOnly>(line, kWireDecode);
  if (!r) return std::nullopt;
  return r->id;
}

std::optional<CoreError::Kind> CoreError::KindFromRaw(std::string_view raw) {
  for (const KindRow& r : kKindTable) {
    if (r.raw == raw) return r.kind;
  }
  return std::nullopt;
}

std::string_view CoreError::RawValue(Kind kind) { return Row(kind).raw; }

const Sentinel& CoreError::SentinelOf(Kind kind) { return *Row(kind).sentinel; }

CoreError CoreError::FromErrorObject(const ErrorObject& e) {
  Kind kind = Kind::Unknown;
  if (e.data && e.data->kind) kind = KindFromRaw(*e.data->kind).value_or(Kind::Unknown);
  return CoreError(kind, e.message);
}

Error MakeCoreError(CoreError::Kind kind, std::string message) {
  return MakeError<CoreError>(kind, std::move(message));
}

}  // namespace vn::app
