// Bytes from a service program, as the application's core-service client meets them: as an
// answer line on standard output (matched by its id, read as the envelope of every result
// record) and as a chunk of standard error (forwarded to the log).
//
// An answer either reads or fails with the JSON layer's errors; a record that reads writes back
// to JSON that reads to an equal record. Standard error gives one entry per non-empty line, in
// valid UTF-8, public only when it is a request summary, which is never longer than 1 KiB.
#include <memory>
#include <string>

#include "base/utf8.h"
#include "coreclient/helper_log.h"
#include "coreclient/messages.h"
#include "coreclient/records.h"
#include "fuzz.h"

namespace {

using namespace vn::app;

bool JsonError(const vn::Error& e) {
  using namespace vn::json;
  return vn::Is(e, ErrSyntax) || vn::Is(e, ErrType) || vn::Is(e, ErrMissing) || vn::Is(e, ErrTooLarge);
}

template <class R>
constexpr bool kComparable = requires(const R& a) {
  a == a;
};

template <class R>
void Answer(std::string_view line) {
  auto env = ReadAnswer<R>(line);
  if (!env) {
    VN_FUZZ_EXPECT(JsonError(env.error()), env.error().Message());
    return;
  }
  if (env->error) {
    CoreError e = CoreError::FromErrorObject(*env->error);
    VN_FUZZ_EXPECT(e.message == env->error->message, e.message);
    VN_FUZZ_EXPECT(static_cast<size_t>(e.kind) < CoreError::kKinds, "kind");
  }
  if (env->result) {
    auto text = WriteRecord(*env->result);
    VN_FUZZ_EXPECT(text.has_value(), text.error().Message());
    auto back = ReadRecord<R>(*text);
    VN_FUZZ_EXPECT(back.has_value(), back.error().Message() + " in " + *text);
    if constexpr (kComparable<R>) VN_FUZZ_EXPECT(*back == *env->result, *text);
  }
}

}  // namespace

VN_FUZZ_TARGET(data) {
  (void)AnswerID(data);
  Answer<VersionResult>(data);
  Answer<CoreStatus>(data);
  Answer<NewSecret>(data);
  Answer<DeviceResult>(data);
  Answer<OKResult>(data);
  Answer<SafariPathResult>(data);
  Answer<JSONValue>(data);
  Answer<SyncResult>(data);
  Answer<DevicesResult>(data);
  Answer<FinishTurnOnResult>(data);

  auto sink = std::make_shared<MemoryLogSink>();
  HelperLog::ForwardChunk(data, LogTarget{sink, std::string(kLogSubsystem), "core"});
  const std::string text = vn::utf8::ToValidUTF8(data);
  size_t lines = 0;
  for (size_t start = 0; start <= text.size();) {
    size_t lf = text.find('\n', start);
    if (lf == std::string::npos) lf = text.size();
    lines += lf > start;
    start = lf + 1;
  }
  const auto entries = sink->Entries();
  VN_FUZZ_EXPECT(entries.size() == lines, "entries");
  for (const LogEntry& e : entries) {
    VN_FUZZ_EXPECT(!e.text.empty() && e.text.find('\n') == std::string::npos, e.text);
    VN_FUZZ_EXPECT(vn::utf8::ValidUTF8(e.text), e.text);
    VN_FUZZ_EXPECT(e.is_public == HelperLog::IsSummary(e.text), e.text);
    VN_FUZZ_EXPECT(!e.is_public || e.text.size() <= HelperLog::kMaxSummary, e.text);
  }
}
