// The JSON binder: a record with a member of every kind the binder reads, as server records
// use them. Whatever it reads, writing it and reading that again gives the same record.
#include <array>
#include <map>
#include <memory>
#include <optional>

#include "base/json/json.h"
#include "base/time.h"
#include "fuzz.h"

namespace {

using vn::json::Field;

struct Leaf {
  std::string ID;
  int64_t N = 0;
  std::vector<uint8_t> Sig;
  vn::json::Extra More;
  static constexpr auto kJsonFields =
      std::make_tuple(Field("id", &Leaf::ID), Field("n", &Leaf::N, vn::json::kOmitEmpty), Field("sig", &Leaf::Sig),
                      vn::json::Unknown(&Leaf::More));
  friend bool operator==(const Leaf&, const Leaf&) = default;
};

struct Base {
  std::string Kind;
  uint32_t Epoch = 0;
  static constexpr auto kJsonFields = std::make_tuple(Field("Kind", &Base::Kind), Field("Epoch", &Base::Epoch));
  friend bool operator==(const Base&, const Base&) = default;
};

enum class Mode : int { A = 0, B = 1 };

struct Record {
  Base Embedded;
  std::string Collection;
  uint64_t Seq = 0;
  int32_t Small = 0;
  uint8_t Byte = 0;
  bool Flag = false;
  double Ratio = 0;
  Mode M = Mode::A;
  std::array<uint8_t, 32> Prev{};
  std::vector<uint8_t> Blob;
  vn::Time At;
  std::vector<Leaf> Leaves;
  std::map<std::string, Leaf> ByName;
  std::map<uint32_t, std::vector<uint8_t>> Keys;
  std::optional<Leaf> Maybe;
  std::unique_ptr<Leaf> Owned;
  std::vector<std::string> Names;
  vn::json::Raw Payload;
  vn::json::Value Any;
  std::optional<int64_t> Opt;
  static constexpr auto kJsonFields =
      std::make_tuple(vn::json::Embed(&Record::Embedded), Field("Collection", &Record::Collection, vn::json::kRequired),
                      Field("Seq", &Record::Seq), Field("Small", &Record::Small), Field("Byte", &Record::Byte),
                      Field("Flag", &Record::Flag), Field("Ratio", &Record::Ratio), Field("Mode", &Record::M),
                      Field("Prev", &Record::Prev), Field("Blob", &Record::Blob, vn::json::kOmitEmpty),
                      Field("At", &Record::At), Field("Leaves", &Record::Leaves), Field("ByName", &Record::ByName),
                      Field("Keys", &Record::Keys), Field("Maybe", &Record::Maybe), Field("Owned", &Record::Owned),
                      Field("Names", &Record::Names, vn::json::kEmptyNotNull), Field("Payload", &Record::Payload),
                      Field("Any", &Record::Any), Field("Opt", &Record::Opt, vn::json::kOmitEmpty));
};

// Raw members hold JSON text; equal when they read to equal values. An absent member (empty
// text) is written as null and then reads as the text "null".
bool SameRaw(const vn::json::Raw& a, const vn::json::Raw& b) {
  auto x = vn::json::Parse(a.empty() ? "null" : a.text);
  auto y = vn::json::Parse(b.empty() ? "null" : b.text);
  return x && y && *x == *y;
}

bool Same(const Record& a, const Record& b) {
  auto owned = [](const Record& r) { return r.Owned ? std::optional<Leaf>(*r.Owned) : std::nullopt; };
  return a.Embedded == b.Embedded && a.Collection == b.Collection && a.Seq == b.Seq && a.Small == b.Small &&
         a.Byte == b.Byte && a.Flag == b.Flag && a.M == b.M && a.Prev == b.Prev && a.Blob == b.Blob && a.At == b.At &&
         a.Leaves == b.Leaves && a.ByName == b.ByName && a.Keys == b.Keys && a.Maybe == b.Maybe &&
         SameRaw(a.Payload, b.Payload) && owned(a) == owned(b) && a.Names == b.Names && a.Any == b.Any &&
         a.Opt == b.Opt && (a.Ratio == b.Ratio || (a.Ratio != a.Ratio && b.Ratio != b.Ratio));
}

}  // namespace

VN_FUZZ_TARGET(data) {
  using namespace vn::json;
  DecodeOptions opts;
  opts.max_depth = 2000;
  auto r = Decode<Record>(data, opts);
  if (!r) {
    const vn::Error& e = r.error();
    VN_FUZZ_EXPECT(vn::Is(e, ErrSyntax) || vn::Is(e, ErrType) || vn::Is(e, ErrBase64) || vn::Is(e, ErrMissing) ||
                       vn::Is(e, vn::ErrBadTime) || vn::Is(e, ErrTooLarge),
                   e.Message());
    return;
  }
  auto text = Encode(*r);
  if (!text) {
    // Only a number the writer has no form for (a Ratio read as an out-of-range literal).
    VN_FUZZ_EXPECT(vn::Is(text.error(), ErrUnsupported), text.error().Message());
    return;
  }
  auto back = Decode<Record>(*text, opts);
  VN_FUZZ_EXPECT(back.has_value(), *text + "\n" + back.error().Message());
  VN_FUZZ_EXPECT(Same(*r, *back), *text);
  // Raw text is re-compacted when written: an invalid byte becomes the escape \ufffd, which
  // reads as the character and is then written raw. One more round is a fixed point.
  auto text2 = Encode(*back);
  VN_FUZZ_EXPECT(text2.has_value(), text2.error().Message());
  auto back2 = Decode<Record>(*text2, opts);
  auto text3 = back2 ? Encode(*back2) : vn::Result<std::string>(std::unexpected(back2.error()));
  VN_FUZZ_EXPECT(text3.has_value() && *text3 == *text2, *text2);
}
