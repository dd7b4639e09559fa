/*
 * Drives the JSON encoder, decoder, DOM and streaming writer through googletest, mostly by
 * comparing exact text and then reading it back. A record lists its members in a static
 * kJsonFields tuple, and that one table serves both writing and reading, so a change to a table
 * moves the expected texts in the tests that use the record. Failures come back as Error values
 * that are matched against sentinels, and one error may match several, as a range failure matches
 * both ErrRange and ErrType. Parent, GoldenRecord, Scalars, Typed, Names and Kept are shared
 * between tests. The wipe test also relies on the order of its calls, because it inspects the
 * pooled document that the preceding read left behind.
 */
#include "base/json/json.h"
#include "support/error_matchers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace vn::json {
namespace {

using vn::testing::IsError;

// Binary mode keeps the bytes unchanged, which the byte-for-byte comparisons need. A file that
// can't be opened gives an empty string and no error, so a caller has to test for emptiness
// itself.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

template <class T>
std::string Enc(const T& v) {
  // A failed encode is recorded as a non-fatal failure and yields an empty string, so the calling
  // test goes on to its own comparison instead of dereferencing a result that holds an error.
  auto r = Encode(v);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Message());
  return r ? *r : std::string();
}

// ---- records used below ------------------------------------------------------

struct Parent {
  // Serves as the small nested record in several tests, where {"ID":""} is its text when unset.
  // Adding a member here would change those expected texts.
  std::string ID;
  static constexpr auto kJsonFields = std::make_tuple(Field("ID", &Parent::ID));
};

// Gathers the kinds of member the binder handles in one record. The JSON name comes from the table
// and not from the C++ member, so When is written as "Time" and Up as "Parent".
struct GoldenRecord {
  std::string AccountID;
  std::string Collection;
  uint64_t Seq = 0;
  std::array<uint8_t, 32> Prev{};
  // The one member marked kOmitEmpty. MakeGolden leaves it at 0, so the golden text has no "Epoch"
  // at all.
  uint32_t Epoch = 0;
  int64_t Delta = 0;
  std::vector<uint8_t> Sig;
  std::map<uint64_t, std::array<uint8_t, 32>> Keys;
  std::map<std::string, std::string> Labels;
  Time When;
  std::vector<std::string> Tags;
  std::optional<Parent> Up;
  double Ratio = 0;
  static constexpr auto kJsonFields = std::make_tuple(
      Field("AccountID", &GoldenRecord::AccountID), Field("Collection", &GoldenRecord::Collection),
      Field("Seq", &GoldenRecord::Seq), Field("Prev", &GoldenRecord::Prev),
      Field("Epoch", &GoldenRecord::Epoch, kOmitEmpty), Field("Delta", &GoldenRecord::Delta),
      Field("Sig", &GoldenRecord::Sig), Field("Keys", &GoldenRecord::Keys), Field("Labels", &GoldenRecord::Labels),
      Field("Time", &GoldenRecord::When), Field("Tags", &GoldenRecord::Tags), Field("Parent", &GoldenRecord::Up),
      Field("Ratio", &GoldenRecord::Ratio));
};

// Builds the value whose encoding must equal the golden file. Tags and Up are left unset on
// purpose for the comparison, as both are then written as null; setting either here needs a new
// golden file.
GoldenRecord MakeGolden() {
  GoldenRecord r;
  r.AccountID = "acct-1";
  r.Collection = "bookmarks";
  // A double can't hold this value, since it would round up to 2^64, so the member shows that
  // integers are not passed through floating point on the way out or back.
  r.Seq = UINT64_MAX;
  for (int i = 0; i < 32; i++) r.Prev[i] = static_cast<uint8_t>(i);
  r.Delta = INT64_MIN;
  // The 64 bytes are 21 groups of three and one byte over, so the base64 text is 88 characters
  // long and ends in two padding signs.
  for (int i = 0; i < 64; i++) r.Sig.push_back(static_cast<uint8_t>((i * 37) % 256));
  // The map iterates numerically as 2, 9, 10, 100, but members are written in the order of their
  // key text: "10", "100", "2", "9". These four keys tell the two orders apart.
  for (uint64_t k : {10, 9, 2}) r.Keys[k].fill(static_cast<uint8_t>(k));
  r.Keys[100].fill(255);
  // Byte order puts capitals before small letters, and the accented key last because its first
  // UTF-8 byte is 0xC3, above 'z'.
  r.Labels = {{"zeta", "z"}, {"Alpha", "A"}, {"alpha", "a"}, {"\u00e9t\u00e9", "summer"}};
  // Uses a leap day and a fraction with trailing zeros. The writer drops such zeros, as the time
  // test shows with .123.
  r.When = *ParseRFC3339("2024-02-29T23:59:59.123450000Z");
  r.Ratio = 0.1;
  return r;
}

TEST(Json, GoldenRecordMatchesIndependentEncoding) {
  // golden-record.json is written by make_golden.py with Python's json and base64 modules.
  const std::string golden = ReadFile(VN_TESTDATA "/json/golden-record.json");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(Enc(MakeGolden()), golden);

  auto back = Decode<GoldenRecord>(golden);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(back->Seq, UINT64_MAX);
  EXPECT_EQ(back->Delta, INT64_MIN);
  EXPECT_EQ(back->Keys.size(), 4u);
  // Encoding the decoded record again covers the members that are not compared one by one above:
  // any value lost or altered in reading would show up as a difference in the text.
  EXPECT_EQ(Enc(*back), golden);
}

// ---- escaping -----------------------------------------------------------------

TEST(Json, StringEscaping) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain text", R"("plain text")"},
      {"", R"("")"},
      {"quote \" backslash \\ slash /", R"("quote \" backslash \\ slash /")"},
      {"\n\r\t", R"("\n\r\t")"},
      {"\b\f", R"("\u0008\u000c")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"line\u2028para\u2029end", R"("line\u2028para\u2029end")"},
      {"caf\u00e9 \u20ac \U0001F600", "\"caf\u00e9 \u20ac \U0001F600\""},
      {"\uFFFD", "\"\uFFFD\""},  // a real U+FFFD stays raw
      {"a\xff"
       "b",
       R"("a\ufffdb")"},                  // stray byte
      {"\x80\x80", R"("\ufffd\ufffd")"},  // lone continuation bytes
      {"\xe2\x82", R"("\ufffd\ufffd")"},  // truncated sequence
      {"\xe2\x82"
       "x",
       R"("\ufffd\ufffdx")"},                                 // truncated, then ASCII
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // encoded surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Enc(c.in), c.out) << c.out;
    std::string direct;
    // AppendQuoted is a second way into the escaping. It has to give the same text as Encode, with
    // the surrounding quotes included.
    AppendQuoted(direct, c.in);
    EXPECT_EQ(direct, c.out);
  }
}

// Options for peers: '/' escaped, and texts that are not valid UTF-8 refused (in values and
// keys, through records and DOM values alike) instead of written with \ufffd.
TEST(Json, WriterOptions) {
  const WriteOptions slash{.escape_slash = true};
  const WriteOptions strict{.strict_utf8 = true};
  std::string out;
  // EncodeTo returns an Error that tests true on failure, which is why success is asserted with
  // ASSERT_FALSE.
  ASSERT_FALSE(EncodeTo(out, std::string("a/b</c>"), slash));
  EXPECT_EQ(out, R"("a\/b\u003c\/c\u003e")");
  out.clear();
  ASSERT_FALSE(EncodeTo(out, std::string("a/b \u00e9"), strict));
  EXPECT_EQ(out, "\"a/b \u00e9\"");
  // Covers a stray byte, a sequence cut short and an encoded surrogate, so strictness is not tied
  // to one form of invalid UTF-8.
  for (const std::string& bad : {std::string("a\xff"), std::string("\xe2\x82"), std::string("\xed\xa0\x80")}) {
    out.clear();
    EXPECT_THAT(EncodeTo(out, bad, strict), IsError(ErrUnsupported));
    std::string keyed;
    // The writer's calls are made here without looking at any result. The failure of Key stays in
    // the writer, and the Int and EndObject that follow must not clear it before error() is read.
    Writer w(keyed, strict);
    w.BeginObject();
    w.Key(bad);
    w.Int(1);
    w.EndObject();
    EXPECT_THAT(w.error(), IsError(ErrUnsupported));
    // The DOM accepts the bad text without complaint; the refusal comes when the value is written.
    Value v = Value::Object();
    v.Add("k", Value(bad));
    std::string dom;
    EXPECT_THAT(EncodeTo(dom, v, strict), IsError(ErrUnsupported));
    // Without the option the byte is replaced, as always.
    EXPECT_TRUE(EncodeTo(out, bad).ok());
  }
}

TEST(Json, EscapesReadBack) {
  // Mixes characters the writer escapes with ones it leaves raw, such as 0x7f and the accented
  // letter, so both routes have to come back unchanged.
  const std::string all = "<>&\u2028\u2029\b\f\n\r\t\x01\"\\/\x7f\u00e9\U0001F600";
  auto back = Decode<std::string>(Enc(all));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, all);
  // These are legal escapes the writer doesn't produce itself. The pair d83d de00 joins to 0x10000
  // + (0x3d << 10) + 0x200 = 0x1F600.
  auto esc = Decode<std::string>(R"("\u0041\/\b\f\ud83d\ude00")");
  ASSERT_TRUE(esc.has_value());
  EXPECT_EQ(*esc, "A/\b\f\U0001F600");
}

TEST(Json, InvalidUTF8ReadsAsReplacement) {
  struct Case {
    std::string in;  // a JSON text
    std::string want;
  };
  const Case cases[] = {
      {"\"a\xff"
       "b\"",
       "a\uFFFD"
       "b"},
      {"\"\xe2\x82\"", "\uFFFD\uFFFD"},
      {"\"\xed\xa0\x80\"", "\uFFFD\uFFFD\uFFFD"},
      {R"("\udc00")", "\uFFFD"},  // lone low surrogate escape
      {R"("\ud800")", "\uFFFD"},  // lone high surrogate escape
      {R"("x\ud800y")", "x\uFFFDy"},
      {R"("\ud800\u0041")",
       "\uFFFD"
       "A"},  // high surrogate followed by a non-surrogate
      {R"("\ud800\ud800\udc00")", "\uFFFD\U00010000"},
  };
  for (const Case& c : cases) {
    auto s = Decode<std::string>(c.in);
    ASSERT_TRUE(s.has_value()) << c.in << ": " << s.error().Message();
    EXPECT_EQ(*s, c.want) << c.in;
  }
  // Keys too, and the reader agrees with the writer byte for byte.
  auto v = Parse("{\"k\xff\":\"v\xc0\"}");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(Enc(*v), "{\"k\uFFFD\":\"v\uFFFD\"}");
  EXPECT_EQ(*Decode<std::string>(Enc(std::string("k\xff"))), *Decode<std::string>("\"k\xff\""));
}

// ---- omission, null and empty -------------------------------------------------

enum class Color : int32_t { None = 0, Red = 2 };

// Marks members of many kinds with kOmitEmpty to pin down what counts as empty for each. The last
// two, a plain record and a fixed array, are written even so.
struct Omit {
  std::string Text;
  int32_t Int = 0;
  uint64_t Uint = 0;
  double Real = 0;
  bool Flag = false;
  // An enum follows its integer value, so the enumerator equal to 0 is the empty one.
  Color Hue = Color::None;
  std::vector<std::string> List;
  std::map<std::string, int> Map;
  std::vector<uint8_t> Bytes;
  // For an optional or a pointer, empty means not set. A set optional that holds "" is still
  // written.
  std::optional<std::string> Opt;
  std::unique_ptr<Parent> Ptr;
  Time When;
  Raw Blob;
  // A default Value is null and is left out, but a Value holding false is a real value and is
  // written.
  Value Any;
  Parent Always;  // a plain record is never left out
  // A fixed array has no empty state: two zero bytes are written as [0,0] and not dropped.
  std::array<uint8_t, 2> Fixed{};
  static constexpr auto kJsonFields =
      std::make_tuple(Field("text", &Omit::Text, kOmitEmpty), Field("int", &Omit::Int, kOmitEmpty),
                      Field("uint", &Omit::Uint, kOmitEmpty), Field("real", &Omit::Real, kOmitEmpty),
                      Field("flag", &Omit::Flag, kOmitEmpty), Field("hue", &Omit::Hue, kOmitEmpty),
                      Field("list", &Omit::List, kOmitEmpty), Field("map", &Omit::Map, kOmitEmpty),
                      Field("bytes", &Omit::Bytes, kOmitEmpty), Field("opt", &Omit::Opt, kOmitEmpty),
                      Field("ptr", &Omit::Ptr, kOmitEmpty), Field("when", &Omit::When, kOmitEmpty),
                      Field("blob", &Omit::Blob, kOmitEmpty), Field("any", &Omit::Any, kOmitEmpty),
                      Field("always", &Omit::Always, kOmitEmpty), Field("fixed", &Omit::Fixed, kOmitEmpty));
};

TEST(Json, OmitEmpty) {
  // The part that remains when nothing is set, and therefore the tail of the text in the cases
  // below, because both members stand last in the table.
  const std::string base = R"("always":{"ID":""},"fixed":[0,0])";
  EXPECT_EQ(Enc(Omit{}), "{" + base + "}");

  struct Case {
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*set)(Omit&);
    std::string member;
  };
  const Case cases[] = {
      {[](Omit& o) { o.Text = "x"; }, R"("text":"x")"},
      {[](Omit& o) { o.Int = -1; }, R"("int":-1)"},
      {[](Omit& o) { o.Uint = 7; }, R"("uint":7)"},
      {[](Omit& o) { o.Real = 0.5; }, R"("real":0.5)"},
      {[](Omit& o) { o.Flag = true; }, R"("flag":true)"},
      {[](Omit& o) { o.Hue = Color::Red; }, R"("hue":2)"},
      {[](Omit& o) { o.List = {"a"}; }, R"("list":["a"])"},
      {[](Omit& o) {
         o.Map = {{"k", 1}};
       },
       R"("map":{"k":1})"},
      {[](Omit& o) { o.Bytes = {0xff}; }, R"("bytes":"/w==")"},
      {[](Omit& o) { o.Opt = ""; }, R"("opt":"")"},  // set, though empty inside
      {[](Omit& o) { o.Ptr = std::make_unique<Parent>(); }, R"("ptr":{"ID":""})"},
      {[](Omit& o) { o.When = Time::FromUnix(1); }, R"("when":"1970-01-01T00:00:01Z")"},
      {[](Omit& o) { o.Blob.text = "null"; }, R"("blob":null)"},
      {[](Omit& o) { o.Any = Value(false); }, R"("any":false)"},
  };
  for (const Case& c : cases) {
    Omit o;
    c.set(o);
    std::string got = Enc(o);
    EXPECT_NE(got.find(c.member), std::string::npos) << got;
    // Checks that exactly one member was added: two braces, the member, one comma and the base
    // text. For "int":-1 that is 32 + 2 + 8 + 1 = 43 characters. A second member slipping through
    // would make the text longer even though the search above succeeds.
    EXPECT_EQ(got.size(), base.size() + 2 + c.member.size() + 1) << got;
  }
}

// Pairs each plain container with a twin marked kEmptyNotNull, whose name ends in NN. Empty plain
// containers are written as null, and the twins as [], {} or "".
struct Nulls {
  std::vector<int> List;
  std::vector<int> ListNN;
  std::map<std::string, int> Map;
  std::map<std::string, int> MapNN;
  std::vector<uint8_t> Bytes;
  std::vector<uint8_t> BytesNN;
  std::optional<std::vector<int>> OptList;
  std::optional<Parent> Rec;
  std::unique_ptr<Parent> Ptr;
  std::optional<int64_t> Num;
  Raw Blob;
  Value Any;
  static constexpr auto kJsonFields = std::make_tuple(
      Field("list", &Nulls::List), Field("listNN", &Nulls::ListNN, kEmptyNotNull), Field("map", &Nulls::Map),
      Field("mapNN", &Nulls::MapNN, kEmptyNotNull), Field("bytes", &Nulls::Bytes),
      Field("bytesNN", &Nulls::BytesNN, kEmptyNotNull), Field("optList", &Nulls::OptList), Field("rec", &Nulls::Rec),
      Field("ptr", &Nulls::Ptr), Field("num", &Nulls::Num), Field("blob", &Nulls::Blob), Field("any", &Nulls::Any));
};

TEST(Json, UnsetListsAndRecordsAreNull) {
  EXPECT_EQ(Enc(Nulls{}), R"({"list":null,"listNN":[],"map":null,"mapNN":{},"bytes":null,"bytesNN":"","optList":null,)"
                          R"("rec":null,"ptr":null,"num":null,"blob":null,"any":null})");
  Nulls n;
  // An optional carries the difference a plain vector can't: unset is written as null, but set to
  // an empty list it is written as [].
  n.OptList.emplace();
  n.Rec.emplace();
  n.Num = 0;
  EXPECT_EQ(Enc(n), R"({"list":null,"listNN":[],"map":null,"mapNN":{},"bytes":null,"bytesNN":"","optList":[],)"
                    R"("rec":{"ID":""},"ptr":null,"num":0,"blob":null,"any":null})");

  // Reading null gives the unset forms back; absent and null differ only for Raw.
  auto back = Decode<Nulls>(R"({"optList":[],"rec":{},"num":0,"blob":null})");
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->OptList.has_value());
  // An empty object is enough to set the optional; the record inside keeps its defaults.
  EXPECT_TRUE(back->Rec.has_value());
  EXPECT_EQ(back->Blob.text, "null");
  auto absent = Decode<Nulls>("{}");
  ASSERT_TRUE(absent.has_value());
  EXPECT_TRUE(absent->Blob.empty());
  EXPECT_FALSE(absent->OptList.has_value());
}

// The defaults are deliberately not empty, so that a test can tell a member left alone from one
// that was reset.
struct Scalars {
  std::string S = "keep";
  int32_t I = 7;
  bool B = true;
  double D = 1.5;
  Time T = Time::FromUnix(5);
  Parent P{"p"};
  std::array<uint8_t, 2> A{1, 2};
  std::vector<int> L{1};
  std::map<std::string, int> M{{"k", 1}};
  std::vector<uint8_t> Y{1};
  std::optional<int> O = 3;
  Value V = Value(1);
  static constexpr auto kJsonFields = std::make_tuple(
      Field("s", &Scalars::S), Field("i", &Scalars::I), Field("b", &Scalars::B), Field("d", &Scalars::D),
      Field("t", &Scalars::T), Field("p", &Scalars::P), Field("a", &Scalars::A), Field("l", &Scalars::L),
      Field("m", &Scalars::M), Field("y", &Scalars::Y), Field("o", &Scalars::O), Field("v", &Scalars::V));
};

struct Fresh {
  std::string S;
  int32_t I = 0;
  std::vector<int> L;
  Time T;
  static constexpr auto kJsonFields =
      std::make_tuple(Field("s", &Fresh::S), Field("i", &Fresh::I), Field("l", &Fresh::L), Field("t", &Fresh::T));
};

TEST(Json, NullReadsAsEmpty) {
  const std::string allNull =
      R"({"s":null,"i":null,"b":null,"d":null,"t":null,"p":null,"a":null,"l":null,"m":null,"y":null,"o":null,"v":null})";
  // Into a fresh value: everything empty.
  auto f = Decode<Fresh>(allNull);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->S, "");
  EXPECT_EQ(f->I, 0);
  EXPECT_TRUE(f->L.empty());
  EXPECT_TRUE(f->T.IsZero());

  // Into an existing value: scalars and records stay, containers and optionals are reset.
  Scalars s;
  // This form of Decode reads into an existing object and returns an Error, so a false result
  // means success. Members keep or lose their former values by kind, which the checks below
  // separate.
  ASSERT_FALSE(Decode(allNull, s));
  EXPECT_EQ(s.S, "keep");
  EXPECT_EQ(s.I, 7);
  EXPECT_TRUE(s.B);
  EXPECT_EQ(s.D, 1.5);
  EXPECT_EQ(s.T, Time::FromUnix(5));
  EXPECT_EQ(s.P.ID, "p");
  EXPECT_EQ(s.A[1], 2);
  EXPECT_TRUE(s.L.empty());
  EXPECT_TRUE(s.M.empty());
  EXPECT_TRUE(s.Y.empty());
  EXPECT_FALSE(s.O.has_value());
  // A DOM value takes null as its own value, so the former 1 is gone.
  EXPECT_TRUE(s.V.is_null());
}

TEST(Json, DecodeIntoExistingMergesLikeGo) {
  Scalars s;
  ASSERT_FALSE(Decode(R"({"m":{"j":2},"l":[5,6],"p":{}})", s));
  // The key "j" is put in beside the existing "k". A caller that wants just the new entries has to
  // start from an empty map.
  EXPECT_EQ(s.M, (std::map<std::string, int>{{"j", 2}, {"k", 1}}));  // maps keep their entries
  EXPECT_EQ(s.L, (std::vector<int>{5, 6}));                          // lists are replaced
  EXPECT_EQ(s.P.ID, "p");                                            // records are read into
}

// ---- maps ---------------------------------------------------------------------

TEST(Json, MapsSortedByKey) {
  // Text keys are ordered by their bytes: the empty key first, then 'B' (0x42) before 'a' (0x61),
  // and the accented letter last with 0xC3.
  std::map<std::string, int> byText{{"b", 1}, {"a", 2}, {"B", 3}, {"\u00e9", 4}, {"", 5}};
  EXPECT_EQ(Enc(byText), "{\"\":5,\"B\":3,\"a\":2,\"b\":1,\"\u00e9\":4}");
  // Integer keys are sorted as text, not by value, so "100" comes before "9". The map itself
  // iterates as -1, 0, 9, 10, 100, which means the encoder has to reorder the entries before
  // writing them.
  std::map<int64_t, int> bySigned{{10, 1}, {9, 2}, {-1, 3}, {100, 4}, {0, 5}};
  EXPECT_EQ(Enc(bySigned), R"({"-1":3,"0":5,"10":1,"100":4,"9":2})");
  std::map<uint32_t, std::string> byUnsigned{{4294967295u, "max"}, {2, "two"}};
  EXPECT_EQ(Enc(byUnsigned), R"({"2":"two","4294967295":"max"})");
}

TEST(Json, IntegerKeyedMapsRead) {
  // A plus sign and leading zeros are accepted in a key, so different texts may name the same
  // entry. A later member then overwrites the earlier one, as "5":9 does with "5":1.
  auto m = Decode<std::map<int64_t, int>>(R"({"5":1,"-9223372036854775808":2,"+7":3,"007":4,"5":9})");
  ASSERT_TRUE(m.has_value()) << m.error().Message();
  EXPECT_EQ(*m, (std::map<int64_t, int>{{INT64_MIN, 2}, {5, 9}, {7, 4}}));  // "+7" then "007" both 7
  // A key has to be an integer from its first character to its last and fit the key type: a
  // leading space, a fraction, an empty name and 2^63 are refused with ErrType.
  for (const char* bad : {R"({"x":1})", R"({"":1})", R"({"1.5":1})", R"({"9223372036854775808":1})", R"({" 1":1})"}) {
    auto r = Decode<std::map<int64_t, int>>(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_THAT(r.error(), IsError(ErrType)) << bad;
  }
  // The range is that of the map's own key type, so -1 and 256 fail for uint8_t although both
  // would fit a wider integer.
  for (const char* bad : {R"({"-1":1})", R"({"256":1})"}) {
    auto r = Decode<std::map<uint8_t, int>>(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_THAT(r.error(), IsError(ErrType)) << bad;
  }
  auto u = Decode<std::map<uint64_t, int>>(R"({"18446744073709551615":1})");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->begin()->first, UINT64_MAX);
}

// ---- byte strings and fixed arrays ------------------------------------------------

TEST(Json, Base64) {
  // RFC 4648 section 10.
  const std::pair<std::string, std::string> vectors[] = {
      {"", R"("")"},
      {"f", R"("Zg==")"},
      {"fo", R"("Zm8=")"},
      {"foo", R"("Zm9v")"},
      {"foob", R"("Zm9vYg==")"},
      {"fooba", R"("Zm9vYmE=")"},
      {"foobar", R"("Zm9vYmFy")"},
  };
  for (const auto& [plain, json] : vectors) {
    std::vector<uint8_t> bytes(plain.begin(), plain.end());
    std::optional<std::vector<uint8_t>> set = bytes;  // a set optional writes "" for empty
    EXPECT_EQ(Enc(set), json);
    auto back = Decode<std::vector<uint8_t>>(json);
    ASSERT_TRUE(back.has_value()) << json;
    EXPECT_EQ(*back, bytes);
  }
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; i++) all[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(*Decode<std::vector<uint8_t>>(Enc(all)), all);
  // Long values, after other text, of every length around the encoder's 4 KiB steps.
  for (size_t n : {3071u, 3072u, 3073u, 3074u, 100000u}) {
    std::vector<std::vector<uint8_t>> two{{1, 2}, std::vector<uint8_t>(n)};
    for (size_t i = 0; i < n; i++) two[1][i] = static_cast<uint8_t>(i * 131 + 7);
    const std::string text = Enc(two);
    // Adds up two brackets, the first element "AQI=" with its quotes (6), a comma, two quotes and
    // the padded base64. For n = 3073 the last part is 3075 / 3 * 4 = 4100, so the whole text has
    // 4111 characters.
    EXPECT_EQ(text.size(), 2 + 6 + 1 + 2 + (n + 2) / 3 * 4) << n;
    EXPECT_EQ(*Decode<std::vector<std::vector<uint8_t>>>(text), two) << n;
  }

  // Line breaks are ignored; an array of numbers is accepted as well.
  EXPECT_EQ(*Decode<std::vector<uint8_t>>(R"("Zm9v\r\nYmFy")"), (std::vector<uint8_t>{'f', 'o', 'o', 'b', 'a', 'r'}));
  // Bytes are written as base64, but the reader also takes a list of numbers, each checked against
  // 0 to 255; the table below has 256 and -1 failing with ErrRange.
  EXPECT_EQ(*Decode<std::vector<uint8_t>>("[1,255]"), (std::vector<uint8_t>{1, 255}));

  struct Bad {
    const char* json;
    const Sentinel* err;
  };
  // Base64 has to come in full groups of four with padding at the very end, so "Zg" without its
  // two signs is refused, and so is text that goes on after padding. A space and the '-' of the
  // URL alphabet fail too. An input that is neither a string nor an array is a type error instead.
  const Bad bad[] = {
      {R"("Zg=")", &ErrBase64},
      {R"("Zg")", &ErrBase64},
      {R"("Zg=a")", &ErrBase64},
      {R"("Z===")", &ErrBase64},
      {R"("Zm9v!A==")", &ErrBase64},
      {R"("=Zm9")", &ErrBase64},
      {R"("Zm9v Zm9v")", &ErrBase64},
      {R"("Zm9-")", &ErrBase64},
      {R"("Zm9vYg==Zm9v")", &ErrBase64},
      {"[256]", &ErrRange},
      {"[-1]", &ErrRange},
      {"5", &ErrType},
      {"{}", &ErrType},
  };
  for (const Bad& b : bad) {
    auto r = Decode<std::vector<uint8_t>>(b.json);
    ASSERT_FALSE(r.has_value()) << b.json;
    EXPECT_THAT(r.error(), IsError(*b.err)) << b.json << ": " << r.error().Message();
  }
}

// The pieces a sink takes join into the text Encode gives, whatever the byte string's length
// against the piece's size; a long one comes in several pieces, not whole at the end.
TEST(Json, EncodeInPiecesJoinsIntoTheWholeText) {
  // The sizes are picked around the pieces: 48 bytes make 64 characters and 750 bytes make 1000,
  // so the neighbours 47, 49 and 751 fall just beside a piece's end. A piece of 5 is not a
  // multiple of base64's group of four.
  for (size_t piece : {4u, 5u, 64u, 1000u}) {
    for (size_t n : {0u, 1u, 2u, 3u, 47u, 48u, 49u, 750u, 751u, 5000u}) {
      std::vector<std::vector<uint8_t>> two{{1, 2}, std::vector<uint8_t>(n)};
      for (size_t i = 0; i < n; i++) two[1][i] = static_cast<uint8_t>(i * 131 + 7);
      std::string joined;
      size_t pieces = 0;
      // The view is copied into joined during the call. Returning an empty Error tells the encoder
      // to carry on.
      Error e = EncodeInPieces(two, piece, [&](std::string_view s) {
        joined += s;
        pieces++;
        return Error();
      });
      ASSERT_FALSE(e) << e.Message();
      EXPECT_EQ(joined, Enc(two)) << piece << " " << n;
      // More than 3 * piece bytes become more than 4 * piece characters, so a text that came in
      // one or two pieces was not really split. With a piece of 64 and 750 bytes there are 1000
      // characters of base64 alone.
      if (n > 3 * piece) {
        EXPECT_GT(pieces, 2u) << piece << " " << n;
      }
    }
  }
  // A sink that fails ends the writing with its error: nothing more is handed over.
  static const Sentinel kFull{"test: no space"};
  int calls = 0;
  // 10000 bytes give 13336 characters, many times the piece size, so a writer that ignored the
  // sink's error would call it again and the count would go past 1.
  Error e = EncodeInPieces(std::vector<uint8_t>(10000), 64, [&](std::string_view) {
    calls++;
    return Error(kFull);
  });
  EXPECT_THAT(e, IsError(kFull));
  EXPECT_EQ(calls, 1);
}

struct Hashes {
  std::array<uint8_t, 32> Hash{};
  static constexpr auto kJsonFields = std::make_tuple(Field("Hash", &Hashes::Hash));
};

// Builds a JSON array of n equal elements; Numbers(3) gives [7,7,7] and n = 0 gives []. The
// element is inserted as it stands, so a caller can pass a negative number, a fraction or a quoted
// string.
std::string Numbers(int n, const char* each = "7") {
  std::string s = "[";
  for (int i = 0; i < n; i++) s += (i ? "," : "") + std::string(each);
  return s + "]";
}

TEST(Json, FixedArraysOf32Numbers) {
  Hashes h;
  for (int i = 0; i < 32; i++) h.Hash[i] = static_cast<uint8_t>(255 - i);
  const std::string text = Enc(h);
  // A fixed array of bytes is written as a list of numbers, unlike a byte vector, which becomes
  // base64. The 22 characters end inside the fourth element, 252.
  EXPECT_EQ(text.substr(0, 22), R"({"Hash":[255,254,253,2)");
  EXPECT_EQ(Decode<Hashes>(text)->Hash, h.Hash);
  EXPECT_EQ(Decode<Hashes>(R"({"Hash":)" + Numbers(32) + "}")->Hash[31], 7);

  struct Bad {
    std::string arr;
    const Sentinel* err;
  };
  // The extra element goes in before the closing bracket, which gives 32 elements with 256 as the
  // last. The length is then right and the range is the one thing wrong.
  std::string with256 = Numbers(31);
  with256.insert(with256.size() - 1, ",256");
  const Bad bad[] = {
      {Numbers(31), &ErrLength},
      {Numbers(33), &ErrLength},
      {"[]", &ErrLength},
      {with256, &ErrRange},
      {Numbers(32, "-1"), &ErrRange},
      {Numbers(32, "1.5"), &ErrRange},
      {Numbers(32, "\"1\""), &ErrType},
      {R"("AAAA")", &ErrType},
      {"{}", &ErrType},
  };
  for (const Bad& b : bad) {
    auto r = Decode<Hashes>(R"({"Hash":)" + b.arr + "}");
    ASSERT_FALSE(r.has_value()) << b.arr;
    EXPECT_THAT(r.error(), IsError(*b.err)) << b.arr << ": " << r.error().Message();
    // ErrLength and ErrRange failures also match ErrType, so a caller may test the broad sentinel
    // alone or ask for the precise cause.
    EXPECT_THAT(r.error(), IsError(ErrType)) << b.arr;
  }
  auto r = Decode<Hashes>(R"({"Hash":)" + Numbers(33) + "}");
  // The message names both lengths and ends with the path of the member.
  EXPECT_EQ(r.error().Message(), "json: cannot read array of 33 elements into array of 32 at Hash");
}

// ---- times --------------------------------------------------------------------

struct Stamp {
  Time At;
  static constexpr auto kJsonFields = std::make_tuple(Field("at", &Stamp::At));
};

TEST(Json, TimesAsRFC3339) {
  Stamp s;
  // Time holds nanoseconds since the Unix epoch and an offset in seconds. 1700000000 s is 22:13:20
  // UTC, and the offset of 3600 shifts the printed clock to 23:13:20 and adds +01:00.
  s.At = Time{1'700'000'000'123'000'000, 3600};
  EXPECT_EQ(Enc(s), R"({"at":"2023-11-14T23:13:20.123+01:00"})");
  EXPECT_EQ(Decode<Stamp>(Enc(s))->At, s.At);
  // A default Time is year 1, not 1970, and is written in full here because the member is not
  // marked kOmitEmpty. Reading that text gives a Time for which IsZero holds again.
  EXPECT_EQ(Enc(Stamp{}), R"({"at":"0001-01-01T00:00:00Z"})");
  EXPECT_TRUE(Decode<Stamp>(R"({"at":"0001-01-01T00:00:00Z"})")->At.IsZero());

  // The input has the right JSON type but month 13, so it fails as a bad time; the number further
  // down fails as a wrong type.
  auto bad = Decode<Stamp>(R"({"at":"2023-13-01T00:00:00Z"})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error(), IsError(ErrBadTime));
  auto wrong = Decode<Stamp>(R"({"at":1700000000})");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_THAT(wrong.error(), IsError(ErrType));
}

// ---- member names, duplicates, unknown members ------------------------------------

struct Names {
  // Next to Seq, the record has two members whose names differ just in case, which makes the
  // preference for an exact match visible.
  uint64_t Seq = 0;
  std::string id;
  std::string ID;
  static constexpr auto kJsonFields =
      std::make_tuple(Field("Seq", &Names::Seq), Field("id", &Names::id), Field("ID", &Names::ID));
};

TEST(Json, MemberNamesIgnoreCase) {
  struct Case {
    const char* json;
    uint64_t seq;
    std::string id, ID;
  };
  // "Se" and "Seqq" must leave Seq at 0: the comparison covers the whole name, and a shared prefix
  // is not a match.
  const Case cases[] = {
      {R"({"Seq":1})", 1, "", ""},
      {R"({"seq":2})", 2, "", ""},
      {R"({"SEQ":3})", 3, "", ""},
      {R"({"sEq":4,"unknown":5})", 4, "", ""},
      {R"({"ID":"upper"})", 0, "", "upper"},  // an exact match is preferred
      {R"({"id":"lower"})", 0, "lower", ""},
      {R"({"Id":"mixed"})", 0, "mixed", ""},  // otherwise the first declared match
      {R"({"S\u0065q":6})", 6, "", ""},       // names compare after unescaping
      {R"({"Se":7,"Seqq":8})", 0, "", ""},
  };
  for (const Case& c : cases) {
    auto r = Decode<Names>(c.json);
    ASSERT_TRUE(r.has_value()) << c.json;
    EXPECT_EQ(r->Seq, c.seq) << c.json;
    EXPECT_EQ(r->id, c.id) << c.json;
    EXPECT_EQ(r->ID, c.ID) << c.json;
  }
  DecodeOptions exact;
  exact.case_sensitive = true;
  // With case_sensitive set, "seq" is an unknown member. It is skipped without an error, and Seq
  // keeps its 0.
  EXPECT_EQ(Decode<Names>(R"({"seq":2})", exact)->Seq, 0u);
  EXPECT_EQ(Decode<Names>(R"({"Seq":2})", exact)->Seq, 2u);
}

TEST(Json, LastDuplicateWins) {
  struct Case {
    const char* json;
    uint64_t seq;
  };
  // Names that match the same field count as duplicates even when their case differs, so the later
  // of "Seq" and "seq" decides, whichever spelling is the exact one.
  const Case cases[] = {
      {R"({"Seq":1,"Seq":2})", 2},
      {R"({"Seq":1,"seq":3})", 3},
      {R"({"seq":3,"Seq":1})", 1},
      {R"({"Seq":1,"Seq":null})", 1},  // null leaves the number as it is
  };
  for (const Case& c : cases) EXPECT_EQ(Decode<Names>(c.json)->Seq, c.seq) << c.json;
  using Map = std::map<std::string, int>;
  EXPECT_EQ(*Decode<Map>(R"({"a":1,"b":2,"a":3})"), (Map{{"a", 3}, {"b", 2}}));
  // The DOM keeps both, and Find answers with the last.
  auto v = Parse(R"({"a":1,"a":2})");
  ASSERT_EQ(v->members().size(), 2u);
  EXPECT_EQ(v->Find("a")->AsInt64(), 2);
  EXPECT_EQ(Enc(*v), R"({"a":1,"a":2})");
}

// Members are looked for after the one read last first: whatever order they come in, each
// lands in its own field, and the required one is seen wherever it stands.
struct Ordered {
  std::string a;
  int64_t b = 0;
  std::string c;
  bool d = false;
  // Registered through Unknown, this takes the members that match no declared name, in the order
  // they were read.
  Extra rest;
  static constexpr auto kJsonFields =
      std::make_tuple(Field("a", &Ordered::a), Field("b", &Ordered::b, kRequired), Field("c", &Ordered::c),
                      Field("d", &Ordered::d), Unknown(&Ordered::rest));
};

TEST(Json, MembersInAnyOrder) {
  struct Case {
    const char* json;
    std::string a;
    int64_t b;
    std::string c;
    bool d;
    size_t rest;
  };
  // In the fifth row "C" has no exact match and falls back to c, replacing "3" with "4", and "B"
  // satisfies the required b in the same way. In the fourth, "x" and the empty name both end up in
  // rest, which makes its size 2.
  const Case cases[] = {
      {R"({"a":"1","b":2,"c":"3","d":true})", "1", 2, "3", true, 0},
      {R"({"d":true,"c":"3","b":2,"a":"1"})", "1", 2, "3", true, 0},
      {R"({"b":2,"d":true,"a":"1","c":"3"})", "1", 2, "3", true, 0},
      {R"({"a":"1","x":0,"b":2,"":1,"c":"3"})", "1", 2, "3", false, 2},  // the catch-all matches no name
      {R"({"c":"3","C":"4","a":"1","B":5})", "1", 5, "4", false, 0},     // a miss falls back to any case
      {R"({"a":"1","b":2,"a":"5","b":6})", "5", 6, "", false, 0},
  };
  for (const Case& c : cases) {
    auto r = Decode<Ordered>(c.json);
    ASSERT_TRUE(r.has_value()) << c.json << ": " << r.error().Message();
    EXPECT_EQ(r->a, c.a) << c.json;
    EXPECT_EQ(r->b, c.b) << c.json;
    EXPECT_EQ(r->c, c.c) << c.json;
    EXPECT_EQ(r->d, c.d) << c.json;
    EXPECT_EQ(r->rest.members.size(), c.rest) << c.json;
  }
  EXPECT_THAT(Decode<Ordered>(R"({"d":true,"c":"3","a":"1"})").error(), IsError(ErrMissing));
}

// Combines an exact-text member with a catch-all, so a document can pass through the record and
// keep content the record doesn't know.
struct Kept {
  std::string id;
  int64_t n = 0;
  Raw data;
  Extra rest;
  static constexpr auto kJsonFields = std::make_tuple(Field("id", &Kept::id), Field("n", &Kept::n, kOmitEmpty),
                                                      Field("data", &Kept::data, kOmitEmpty), Unknown(&Kept::rest));
};

TEST(Json, RawAndUnknownMembersRoundTrip) {
  // Each text must come back byte for byte, so it is already compact, in the writer's escapes and
  // with declared members first. Numbers such as 2.50, -0 and 18446744073709551616 survive because
  // they are kept as text and not converted. The duplicate "later" stays twice, in its place.
  const char* exact[] = {
      R"({"id":"x"})",
      R"({"id":"x","n":1,"data":{"z":[1,2.50,1e300,-0,18446744073709551616],"a":null}})",
      R"({"id":"x","data":"text \u003c","later":{"b":1,"a":[true,false,null]},"other":"\u2028","later":2})",
      R"({"id":"","data":123456789012345678901234567890,"e":[],"f":{},"g":""})",
  };
  for (const char* in : exact) {
    auto k = Decode<Kept>(in);
    ASSERT_TRUE(k.has_value()) << in;
    EXPECT_EQ(Enc(*k), in);
  }
  // Raw values at every kind of position keep their exact bytes.
  auto raws = Decode<std::vector<Raw>>(" [ \"a\\\"b\" , -1.5e3,true ,null,[ ],{ } , \"\" ] ");
  ASSERT_TRUE(raws.has_value());
  std::vector<std::string> texts;
  for (const Raw& r : *raws) texts.push_back(r.text);
  // White space around a value is dropped, but space inside it is part of the exact text, as in "[
  // ]".
  EXPECT_EQ(texts, (std::vector<std::string>{"\"a\\\"b\"", "-1.5e3", "true", "null", "[ ]", "{ }", "\"\""}));
  auto top = Decode<Raw>(" \"x\" ");
  EXPECT_EQ(top->text, "\"x\"");
  // Raw keeps the member's exact bytes as read and writes them compact.
  auto k = Decode<Kept>("{ \"data\" : [ 1 , { \"a\" : \"\\u0041\" } ] , \"x\" : [ 1 ] }");
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->data.text, "[ 1 , { \"a\" : \"\\u0041\" } ]");
  EXPECT_EQ(Enc(*k), R"({"id":"","data":[1,{"a":"A"}],"x":[1]})");
  // Unknown members move behind the declared ones; kept members never replace declared ones.
  auto moved = Decode<Kept>(R"({"z":1,"id":"a"})");
  EXPECT_EQ(Enc(*moved), R"({"id":"a","z":1})");
  moved->rest.members.push_back({"id", Value("shadow")});
  // The kept member named "id" is passed over in writing, since the declared id already has that
  // name; otherwise the object would hold it twice.
  EXPECT_EQ(Enc(*moved), R"({"id":"a","z":1})");
  // Raw text that is not JSON cannot be written.
  Kept bad;
  bad.data.text = "{nope";
  auto r = Encode(bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(), IsError(ErrUnsupported));
  // The error matches two sentinels: the value can't be written, and the reason is that its text
  // breaks the JSON grammar.
  EXPECT_THAT(r.error(), IsError(ErrSyntax));
  // Text this package encoded is written as it is; it equals the same text read back.
  Kept inner{"in", 2, Raw{R"({"a":[1,"\u003c"]})"}, {}};
  Kept outer;
  // The second initialiser marks the text as already encoded by this package. The comparison at
  // the end of the test shows that equality ignores the mark.
  outer.data = Raw{*Encode(inner), true};
  EXPECT_EQ(*Encode(outer), R"({"id":"","data":{"id":"in","n":2,"data":{"a":[1,"\u003c"]}}})");
  EXPECT_EQ(outer.data, Raw{outer.data.text});
}

// ---- wrong types and numbers ------------------------------------------------------

struct Typed {
  std::string s;
  int32_t i = 0;
  bool b = false;
  std::vector<int> l;
  Parent p;
  std::map<std::string, int> m;
  double d = 0;
  static constexpr auto kJsonFields =
      std::make_tuple(Field("s", &Typed::s), Field("i", &Typed::i), Field("b", &Typed::b), Field("l", &Typed::l),
                      Field("p", &Typed::p), Field("m", &Typed::m), Field("d", &Typed::d));
};

TEST(Json, WrongTypeFails) {
  struct Case {
    const char* json;
    const char* message;
  };
  // A path joins member names and map keys with dots and gives list positions in brackets, so the
  // second element of l is l[1]. A mismatch at the top level has no path, and its message ends
  // without an "at" part.
  const Case cases[] = {
      {R"({"s":1})", "json: cannot read number into string at s"},
      {R"({"s":true})", "json: cannot read bool into string at s"},
      {R"({"s":[]})", "json: cannot read array into string at s"},
      {R"({"i":"1"})", "json: cannot read string into int32 at i"},
      {R"({"b":0})", "json: cannot read number into bool at b"},
      {R"({"b":"true"})", "json: cannot read string into bool at b"},
      {R"({"l":{}})", "json: cannot read object into list at l"},
      {R"({"l":[1,"2"]})", "json: cannot read string into int32 at l[1]"},
      {R"({"p":[]})", "json: cannot read array into object at p"},
      {R"({"p":{"ID":5}})", "json: cannot read number into string at p.ID"},
      {R"({"m":[]})", "json: cannot read array into map at m"},
      {R"({"m":{"k":"v"}})", "json: cannot read string into int32 at m.k"},
      {R"({"d":"1.5"})", "json: cannot read string into float64 at d"},
      {R"("x")", "json: cannot read string into object"},
      {"[]", "json: cannot read array into object"},
  };
  for (const Case& c : cases) {
    auto r = Decode<Typed>(c.json);
    ASSERT_FALSE(r.has_value()) << c.json;
    EXPECT_THAT(r.error(), IsError(ErrType)) << c.json;
    // Well-formed JSON of the wrong shape must stay distinct from malformed text, so ErrType must
    // not also match ErrSyntax.
    EXPECT_FALSE(Is(r.error(), ErrSyntax)) << c.json;
    EXPECT_EQ(r.error().Message(), c.message);
    // As gives a pointer to the concrete error type or null, so this checks that details beyond
    // the sentinel can be reached.
    ASSERT_NE(As<DecodeError>(r.error()), nullptr);
  }
}

TEST(Json, IntegersExactAndRangeChecked) {
  EXPECT_EQ(*Decode<uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(*Decode<int64_t>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(*Decode<int64_t>("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(*Decode<int64_t>("-0"), 0);
  EXPECT_EQ(*Decode<uint8_t>("255"), 255);
  EXPECT_EQ(*Decode<int8_t>("-128"), -128);
  EXPECT_EQ(Enc(UINT64_MAX), "18446744073709551615");
  EXPECT_EQ(Enc(INT64_MIN), "-9223372036854775808");
  // An eight-bit integer is written as a number and not as a character.
  EXPECT_EQ(Enc(uint8_t{200}), "200");
  EXPECT_EQ(Enc(int8_t{-5}), "-5");

  struct Bad {
    const char* json;
    // One signature for the whole table. The range check happens in the Decode of the narrower
    // type, before the result is widened to int64_t, so widening can't hide a failure.
    Result<int64_t> (*read)(std::string_view);
  };
  auto i64 = [](std::string_view s) { return Decode<int64_t>(s); };
  auto u64 = [](std::string_view s) -> Result<int64_t> {
    VN_TRY(uint64_t v, Decode<uint64_t>(s));
    return static_cast<int64_t>(v);
  };
  auto u8 = [](std::string_view s) -> Result<int64_t> {
    VN_TRY(uint8_t v, Decode<uint8_t>(s));
    return v;
  };
  auto i32 = [](std::string_view s) -> Result<int64_t> {
    VN_TRY(int32_t v, Decode<int32_t>(s));
    return v;
  };
  // Integers are read from plain digits alone: 1.0 and 1e2 are refused even though their values
  // are whole. The others lie one step outside their type, except -0, which is refused for
  // unsigned types while int64_t reads it as 0.
  const Bad bad[] = {
      {"18446744073709551616", u64},
      {"-1", u64},
      {"-0", u64},
      {"9223372036854775808", i64},
      {"-9223372036854775809", i64},
      {"1.0", i64},
      {"1e2", i64},
      {"1E2", i64},
      {"256", u8},
      {"-1", u8},
      {"2147483648", i32},
      {"-2147483649", i32},
  };
  for (const Bad& b : bad) {
    auto r = b.read(b.json);
    ASSERT_FALSE(r.has_value()) << b.json;
    EXPECT_THAT(r.error(), IsError(ErrRange)) << b.json;
    EXPECT_THAT(r.error(), IsError(ErrType)) << b.json;
  }
  EXPECT_EQ(Decode<uint8_t>("256").error().Message(), "json: cannot read number 256 into uint8");
}

TEST(Json, FloatingPoint) {
  struct Case {
    double v;
    const char* text;
  };
  // Plain notation holds from 1e-6 up to below 1e21, and outside that the writer changes to an
  // exponent, with a plus sign when it is positive. Digits are the shortest that read back to the
  // same double, and negative zero keeps its sign.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {123456789, "123456789"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.25e-10, "1.25e-10"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Enc(c.v), c.text);
    auto back = Decode<double>(c.text);
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_EQ(*back, c.v) << c.text;
  }
  // A float is formatted at its own precision. Widened to double first, the same value would come
  // out as 0.10000000149011612.
  EXPECT_EQ(Enc(0.1f), "0.1");
  EXPECT_EQ(*Decode<float>("0.1"), 0.1f);
  EXPECT_EQ(*Decode<double>("1e-400"), 0.0);  // underflow reads as zero
  // RapidJSON refuses literals beyond the double range outright.
  EXPECT_THAT(Parse("[1e400]").error(), IsError(ErrSyntax));
  EXPECT_EQ(*Decode<double>("123456789012345678901234567890"), 1.2345678901234568e29);
  // 1e39 fits a double but exceeds the largest float, about 3.4e38. The text therefore parses, and
  // the failure comes from narrowing it.
  auto big = Decode<float>("1e39");
  ASSERT_FALSE(big.has_value());
  EXPECT_THAT(big.error(), IsError(ErrRange));
  // JSON has no text for NaN or infinity, so encoding has to fail rather than write something a
  // reader would refuse.
  for (double nf : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    auto r = Encode(nf);
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error(), IsError(ErrUnsupported));
  }
  // A DOM value can hold NaN in memory; as with invalid UTF-8 in strict mode, it is refused when
  // written.
  auto nanValue = Encode(Value(std::numeric_limits<double>::quiet_NaN()));
  ASSERT_FALSE(nanValue.has_value());
  EXPECT_THAT(nanValue.error(), IsError(ErrUnsupported));
}

// ---- syntax -----------------------------------------------------------------------

TEST(Json, SyntaxErrors) {
  // std::string is used instead of const char* because one case has a NUL byte after the object,
  // which is given with its length of 3.
  const std::string cases[] = {
      "",
      "   ",
      "{} x",
      "{}{}",
      "1 2",
      std::string("{}\0", 3),
      "[1]]",
      "{",
      "[1,]",
      "{\"a\":1,}",
      "{'a':1}",
      "[01]",
      "[1.]",
      "[.5]",
      "[+1]",
      "[1e]",
      "tru",
      "nul",
      "\"abc",
      "\"a\x01\"",
      "\"\\x\"",
      "\"\\u12\"",
      "[NaN]",
      "[Infinity]",
      "\xef\xbb\xbf{}",  // a byte-order mark is not white space
      "/*c*/{}",
      "{\"a\" 1}",
      "[1 2]",
  };
  for (const std::string& c : cases) {
    auto v = Parse(c);
    ASSERT_FALSE(v.has_value()) << c;
    EXPECT_THAT(v.error(), IsError(ErrSyntax)) << c;
    EXPECT_FALSE(Is(v.error(), ErrDepth)) << c;
    EXPECT_FALSE(Valid(c)) << c;
    auto t = Decode<Typed>(c);
    // Several inputs, such as "[1]]", also have the wrong type for Typed. The syntax error has to
    // win, so malformed text is not reported as a mere type mismatch.
    ASSERT_FALSE(t.has_value()) << c;
    EXPECT_THAT(t.error(), IsError(ErrSyntax)) << c;
  }
  for (const char* ok : {" {} ", "\t\r\n[]\n", "0", "-1.5e-3", "\"\"", "null"}) EXPECT_TRUE(Valid(ok)) << ok;
  EXPECT_EQ(Parse("{} x").error().Message(), "json: invalid character after top-level value at offset 3");
  // The offset counts bytes from 0 and points at the second comma, the first character that can't
  // stand where it does.
  EXPECT_EQ(As<SyntaxError>(Parse("[1,,2]").error())->offset, 3u);
}

TEST(Json, DepthCap) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto v = Parse(deep);
  ASSERT_FALSE(v.has_value());
  EXPECT_THAT(v.error(), IsError(ErrDepth));
  EXPECT_THAT(v.error(), IsError(ErrSyntax));
  // The member l expects integers, so its nested arrays would be a type mismatch as well, but the
  // depth error is the one reported.
  auto rec = Decode<Typed>(R"({"l":)" + deep + "}");
  ASSERT_FALSE(rec.has_value());
  EXPECT_THAT(rec.error(), IsError(ErrDepth));
  EXPECT_FALSE(Valid(deep));
  EXPECT_FALSE(Compact(deep).has_value());
  // Repeats the check with objects, nested 100000 deep around a single 1, because arrays and
  // objects are opened separately.
  const std::string objects = [] {
    std::string s;
    for (int i = 0; i < 100000; i++) s += "{\"a\":";
    s += "1";
    s += std::string(100000, '}');
    return s;
  }();
  EXPECT_THAT(Parse(objects).error(), IsError(ErrDepth));
  // Raw text set by hand has not been through the reader, so the encoder has to apply the depth
  // cap itself.
  Raw raw{deep};
  auto w = Encode(raw);
  ASSERT_FALSE(w.has_value());
  EXPECT_THAT(w.error(), IsError(ErrDepth));

  // Exactly at the cap: read, copied, compared, written and freed without recursion trouble.
  const std::string atCap = std::string(10000, '[') + std::string(10000, ']');
  auto ok = Parse(atCap);
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  Value copy = *ok;
  EXPECT_TRUE(copy == *ok);
  EXPECT_EQ(Enc(copy), atCap);
  // One more bracket makes 10001 levels, which shows that 10000 is the last depth accepted.
  EXPECT_THAT(Parse("[" + atCap + "]").error(), IsError(ErrDepth));

  DecodeOptions shallow;
  // Depth counts arrays and objects and not the scalar inside, so [[1]] is at depth 2 and passes.
  shallow.max_depth = 2;
  EXPECT_TRUE(Parse("[[1]]", shallow).has_value());
  EXPECT_THAT(Parse("[[[1]]]", shallow).error(), IsError(ErrDepth));
}

// Shallow and deeply nested documents are read alike: a member's exact text, the values around
// it and the DOM, at nestings from one level to a few hundred.
struct Nested {
  Raw r;
  std::string after;
  static constexpr auto kJsonFields = std::make_tuple(Field("r", &Nested::r), Field("after", &Nested::after));
};

TEST(Json, EveryNestingReadsTheSame) {
  // Besides the small and the large nesting, the depths step across 64 one by one, so a change of
  // behaviour at that level can't go unnoticed.
  for (int depth : {1, 2, 63, 64, 65, 66, 300}) {
    SCOPED_TRACE(depth);
    std::string inner;
    for (int k = 0; k < depth; k++) inner += k % 2 ? R"({"k":)" : "[ ";
    inner += R"("v\u00e9")";
    for (int k = depth - 1; k >= 0; k--) inner += k % 2 ? "}" : " ]";
    const std::string doc = R"({"r": )" + inner + R"( , "after":"x"})";
    auto n = Decode<Nested>(doc);
    ASSERT_TRUE(n) << n.error().Message();
    EXPECT_EQ(n->r.text, inner);
    EXPECT_EQ(n->after, "x");
    auto v = Parse(doc);
    ASSERT_TRUE(v) << v.error().Message();
    const Value* at = v->Find("r");
    // Walks down by the same rule that built the text: the first item on even levels and "k" on
    // odd ones.
    for (int k = 0; k < depth; k++) at = k % 2 ? at->Find("k") : &at->items().at(0);
    EXPECT_EQ(at->AsString(), "v\xc3\xa9");
    // Broken at its end, it fails at the same offset whatever its depth.
    auto bad = Parse(doc.substr(0, doc.size() - 1) + ",}");
    ASSERT_FALSE(bad);
    // Dropping the last brace and adding ",}" puts the comma in its place at size - 1 and the
    // stray brace at index size, which is where the error is reported.
    EXPECT_EQ(As<SyntaxError>(bad.error())->offset, doc.size());
  }
}

TEST(Json, CompactMatchesWriter) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {" { \"a\" : [ 1 , 2.0 , -0 ] , \"b\" : { } } ", R"({"a":[1,2.0,-0],"b":{}})"},
      {R"("<&>")", R"("\u003c\u0026\u003e")"},
      {R"("\u00e9\/")", "\"\u00e9/\""},
      {"[1e5,1E+5,0.5e-3]", "[1e5,1E+5,0.5e-3]"},
  };
  for (const Case& c : cases) {
    auto r = Compact(c.in);
    ASSERT_TRUE(r.has_value()) << c.in;
    EXPECT_EQ(*r, c.out);
  }
}

// ---- DOM ----------------------------------------------------------------------------

TEST(Json, ValueKeepsOrderNumbersAndUnknownMembers) {
  const std::string text =
      R"({"z":1,"a":[true,null,"s",{"k":-1.50e3}],"big":123456789012345678901234567890,"m":18446744073709551615})";
  auto v = Parse(text);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(Enc(*v), text);
  EXPECT_EQ(v->members()[0].key, "z");
  EXPECT_EQ(v->Find("big")->NumberText(), "123456789012345678901234567890");
  // A number is stored as text and converted on request. The conversion gives an empty result when
  // the value doesn't fit the type asked for, as here and with "m" as int64_t.
  EXPECT_FALSE(v->Find("big")->AsUint64().has_value());
  EXPECT_EQ(v->Find("m")->AsUint64(), UINT64_MAX);
  EXPECT_FALSE(v->Find("m")->AsInt64().has_value());
  // Find ignores case by default, so "K" finds "k"; passing true as the second argument asks for
  // the exact name.
  EXPECT_EQ(v->Find("a")->items()[3].Find("K")->AsDouble(), -1500.0);
  EXPECT_EQ(v->Find("K", true), nullptr);

  Value o = Value::Object();
  o.Add("b", Value(1));
  o.Add("a", Value("x"));
  // Set replaces the value in place, so "b" stays first, whereas Add appends without looking for
  // an existing name and leaves two "a" members. Remove then takes out both and returns 2, and Set
  // with a new name appends it.
  o.Set("b", Value(nullptr));
  o.Add("a", Value(uint64_t{7}));
  EXPECT_EQ(Enc(o), R"({"b":null,"a":"x","a":7})");
  EXPECT_EQ(o.Remove("a"), 2u);
  o.Set("c", Value::Array({Value(1.5), Value(false)}));
  EXPECT_EQ(Enc(o), R"({"b":null,"c":[1.5,false]})");
  // Number checks its text against the JSON grammar, so a leading zero fails. Accepted text keeps
  // its spelling, exponent sign included.
  EXPECT_THAT(Value::Number("01").error(), IsError(ErrSyntax));
  EXPECT_EQ(Enc(*Value::Number("-1.0e+2")), "-1.0e+2");

  // Assigning a child to its parent is safe.
  Value nest = *Parse(R"([[["x"]]])");
  // The source lives inside the array that the assignment replaces, so the child has to be taken
  // out before the old contents are released. The value goes from [[["x"]]] to [["x"]] here, and
  // to ["x"] by the copy below.
  nest = std::move(nest.items()[0]);
  EXPECT_EQ(Enc(nest), R"([["x"]])");
  nest = nest.items()[0];
  EXPECT_EQ(Enc(nest), R"(["x"])");
}

struct WithValue {
  Value params;
  static constexpr auto kJsonFields = std::make_tuple(Field("params", &WithValue::params));
};

TEST(Json, ValueAndRecords) {
  auto v = ToValue(MakeGolden());
  ASSERT_TRUE(v.has_value());
  // The member is called "Seq"; the lookup succeeds because Find ignores case.
  EXPECT_EQ(v->Find("seq")->AsUint64(), UINT64_MAX);
  GoldenRecord back;
  ASSERT_FALSE(FromValue(*v, back));
  EXPECT_EQ(Enc(back), Enc(MakeGolden()));
  auto w = Decode<WithValue>(R"({"params":{"b":[1,{"c":null}]}})");
  EXPECT_EQ(Enc(w->params), R"({"b":[1,{"c":null}]})");
}

// ---- hooks, embedding, required --------------------------------------------------

inline const Sentinel ErrHookTest{"test: bad key"};

// A value with a JSON form of its own: an object {"hex": "..."}.
struct Key {
  uint16_t v = 0;
  Error ToJson(Writer& w) const {
    // One value is reserved for failure, so a test can make the hook return its own error in the
    // middle of a write.
    if (v == 0xFFFF) return ErrHookTest;
    char buf[8];
    // Four digits and the terminator fit the buffer, since a 16-bit value needs at most four hex
    // digits. The leading zeros matter, because FromJson insists on a length of 4.
    snprintf(buf, sizeof buf, "%04x", v);
    w.BeginObject();
    w.Key("hex");
    w.String(buf);
    w.EndObject();
    return {};
  }
  Error FromJson(const Value& j) {
    const Value* h = j.Find("hex");
    // Requiring exactly four characters keeps the parsed number within 16 bits, so the cast below
    // loses nothing.
    if (!h || !h->is_string() || h->AsString().size() != 4) return ErrHookTest;
    v = static_cast<uint16_t>(std::stoul(h->AsString(), nullptr, 16));
    return {};
  }
};

// A value read from its exact text.
struct Verbatim {
  std::string text;
  Error ToJson(Writer& w) const {
    w.RawValue(text);
    return {};
  }
  // The parameter type selects the form a hook receives: this one gets the exact text, while Key
  // gets a parsed Value. The text is copied, so the view doesn't have to outlive the call.
  Error FromJson(std::string_view json) {
    text.assign(json);
    return {};
  }
};

struct Hooked {
  Key key;
  std::vector<Key> keys;
  Verbatim verbatim;
  static constexpr auto kJsonFields =
      std::make_tuple(Field("key", &Hooked::key), Field("keys", &Hooked::keys), Field("verbatim", &Hooked::verbatim));
};

TEST(Json, CustomHooks) {
  Hooked h;
  h.key.v = 0xbeef;
  h.keys = {Key{1}};
  h.verbatim.text = "[ 1 ]";
  EXPECT_EQ(Enc(h), R"({"key":{"hex":"beef"},"keys":[{"hex":"0001"}],"verbatim":[1]})");
  // The null among the keys is accepted although Key::FromJson refuses a value without "hex", so
  // null leaves the element at its default instead of reaching the hook. Verbatim keeps its inner
  // spaces here, while writing removed them above.
  auto back = Decode<Hooked>(R"({"key":{"hex":"00ff"},"keys":[null,{"hex":"0002"}],"verbatim":{ "a" : 1 }})");
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(back->key.v, 0xff);
  EXPECT_EQ(back->keys[1].v, 2);
  EXPECT_EQ(back->verbatim.text, R"({ "a" : 1 })");

  // The hooks' errors come back unchanged.
  auto bad = Decode<Hooked>(R"({"key":{"hex":"1"}})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error(), IsError(ErrHookTest));
  EXPECT_EQ(bad.error().Message(), "test: bad key");
  h.keys.push_back(Key{0xFFFF});
  auto enc = Encode(h);
  ASSERT_FALSE(enc.has_value());
  EXPECT_THAT(enc.error(), IsError(ErrHookTest));
}

// Hooks that run the binder again inside a read or a write.
struct Wrapped {
  Parent inner;
  Error ToJson(Writer& w) const {
    auto text = Encode(inner);
    if (!text) return text.error();
    w.RawValue(*text);
    return {};
  }
  // Starts a second Decode while the outer one is still going through its list, so the inner read
  // must not disturb the outer one's working buffers.
  Error FromJson(std::string_view json) { return Decode(json, inner); }
};

TEST(Json, HooksMayUseTheBinder) {
  std::vector<Wrapped> list(3);
  list[1].inner.ID = "b";
  const std::string text = Enc(list);
  EXPECT_EQ(text, R"([{"ID":""},{"ID":"b"},{"ID":""}])");
  auto back = Decode<std::vector<Wrapped>>(R"([{"id":"x"},{"ID":"y","more":[1]}])");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ((*back)[0].inner.ID, "x");
  EXPECT_EQ((*back)[1].inner.ID, "y");
  // The type error arises in the nested Decode and has to pass through the hook and the outer read
  // with its sentinel intact.
  auto bad = Decode<std::vector<Wrapped>>(R"([{"ID":1}])");
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error(), IsError(ErrType));
}

TEST(Json, ThreadsDoNotShareBuffers) {
  const std::string golden = ReadFile(VN_TESTDATA "/json/golden-record.json");
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; i++) {
        auto r = Decode<GoldenRecord>(golden);
        // A failed encode counts as an empty text, which differs from the golden one, so it lowers
        // the count instead of dereferencing an error.
        if (r && Encode(*r).value_or("") == golden) good++;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Four threads with 200 rounds make 800. The threads are joined first, so the count is final
  // when it is read.
  EXPECT_EQ(good.load(), 800);
}

// With wipe set, the reader's pooled working copy holds nothing of a secret input afterwards
// (without it, the copy stays in the pool until a later read overwrites it).
struct Secret {
  std::string pw;
  static constexpr auto kJsonFields = std::make_tuple(Field("pw", &Secret::pw));
};

TEST(Json, WipeZeroesTheWorkingCopies) {
  // Invalid UTF-8 puts a mended copy in the arena as well.
  const std::string input = "{\"pw\":\"hunter2-hunter2\xff\"}";
  auto copies = [&] {
    // The next lease gets the pooled document back; look at the storage it kept.
    detail::DocLease doc;
    // Looks at the whole capacity and not the size, because a cleared buffer can still hold old
    // bytes beyond its current end.
    std::string_view buf(doc->buf.data(), doc->buf.capacity());
    std::string_view arena(doc->arena.data(), doc->arena.capacity());
    return (buf.find("hunter2") != std::string_view::npos ? 1 : 0) +
           (arena.find("hunter2") != std::string_view::npos ? 1 : 0);
  };
  DecodeOptions opts;
  ASSERT_TRUE(Decode<Secret>(input, opts));
  // Proves that the probe works: without wipe both the buffer and the arena still hold the text.
  // If this were not 2, the zeros expected later would show nothing.
  EXPECT_EQ(copies(), 2);
  opts.wipe = true;
  auto r = Decode<Secret>(input, opts);
  ASSERT_TRUE(r);
  // Wiping the working copies must not touch the result, which owns its string; the stray byte has
  // become the three bytes of U+FFFD.
  EXPECT_EQ(r->pw, "hunter2-hunter2\xEF\xBF\xBD");
  EXPECT_EQ(copies(), 0);
  ASSERT_TRUE(Parse(input, opts));
  EXPECT_EQ(copies(), 0);
}

struct Base {
  std::string id;
  int64_t n = 0;
  static constexpr auto kJsonFields = std::make_tuple(Field("id", &Base::id), Field("n", &Base::n, kOmitEmpty));
};

struct Derived {
  std::string id;  // shadows Base::id
  Base base;
  bool extra = false;
  // Embed puts the members of base directly into the outer object at this position, without a
  // nested object. "ID" and "id" then differ by case alone, and the exact match keeps them apart.
  static constexpr auto kJsonFields =
      std::make_tuple(Field("ID", &Derived::id), Embed(&Derived::base), Field("extra", &Derived::extra));
};

TEST(Json, EmbeddedRecords) {
  Derived d;
  d.id = "own";
  d.base.id = "inner";
  d.base.n = 3;
  EXPECT_EQ(Enc(d), R"({"ID":"own","id":"inner","n":3,"extra":false})");
  // "N" reaches n in the embedded record, so the match that ignores case extends to inlined
  // members.
  auto back = Decode<Derived>(R"({"ID":"a","id":"b","N":4,"extra":true})");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->id, "a");
  EXPECT_EQ(back->base.id, "b");
  EXPECT_EQ(back->base.n, 4);
  EXPECT_TRUE(back->extra);
}

struct Strict {
  std::string name;
  std::optional<int> count;
  static constexpr auto kJsonFields =
      std::make_tuple(Field("name", &Strict::name, kRequired), Field("count", &Strict::count));
};

TEST(Json, RequiredMembers) {
  // An empty string satisfies kRequired, because what counts is that the member is there and not
  // null.
  EXPECT_TRUE(Decode<Strict>(R"({"name":""})").has_value());
  for (const char* bad : {"{}", R"({"name":null})", R"({"count":1})"}) {
    auto r = Decode<Strict>(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_THAT(r.error(), IsError(ErrMissing)) << bad;
  }
  EXPECT_EQ(Decode<Strict>("{}").error().Message(), "json: missing required member at name");
}

// A record that carries a strict one inline: the inner record's required members are required
// of the whole object.
struct Holder {
  Strict inner;
  std::optional<int64_t> links;
  bool flag = false;
  static constexpr auto kJsonFields =
      std::make_tuple(Field("flag", &Holder::flag, kRequired), Embed(&Holder::inner), Field("links", &Holder::links));
};

TEST(Json, RequiredMembersOfEmbeddedRecords) {
  auto ok = Decode<Holder>(R"({"flag":true,"name":"n","links":2})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->inner.name, "n");
  struct Row {
    const char* json;
    const char* message;
  };
  // A null and an absent member both match ErrMissing but have different messages. The path names
  // the member as it stands in the JSON, so it is "name" and not "inner.name", and an element of a
  // list adds its index.
  for (const Row& row :
       {Row{R"({"flag":true})", "json: missing required member at name"},
        Row{R"({"flag":true,"name":null})", "json: null for required member at name"},
        Row{R"({"name":"n"})", "json: missing required member at flag"},
        Row{R"([{"flag":true,"name":"n"},{"flag":true,"count":1}])", "json: missing required member at [1].name"}}) {
    // The row's first character picks the type to read, a list of holders or a single one.
    Error e = std::string_view(row.json).starts_with("[") ? Decode<std::vector<Holder>>(row.json).error()
                                                          : Decode<Holder>(row.json).error();
    EXPECT_TRUE(Is(e, ErrMissing)) << row.json;
    EXPECT_EQ(e.Message(), row.message) << row.json;
  }
}

TEST(Json, EnumsAsIntegers) {
  // Enums are written by value, so Red appears as 2, and a name in quotes is refused as a wrong
  // type.
  EXPECT_EQ(Enc(Color::Red), "2");
  EXPECT_EQ(*Decode<Color>("2"), Color::Red);
  EXPECT_THAT(Decode<Color>("\"red\"").error(), IsError(ErrType));
}

// Short plain texts are written in one step, others through the escaping: both give what the
// escaping alone gives (a strict writer takes only the latter), around the short form's limit
// and with an escape at either end.
TEST(Json, ShortTextsAreWrittenAsTheEscapingWritesThem) {
  std::vector<std::string> texts = {"", "a", "\"", "é"};
  // The lengths lie just below, at and above 64, with 200 well past it.
  for (size_t n : {63u, 64u, 65u, 200u}) {
    const std::string plain(n, 'x');
    texts.push_back(plain);
    for (std::string_view odd : {"\"", "\\", "\n", "<", "é", "\x01"}) {
      // The plain part is shortened by the byte length of the odd one, so the total stays n. The
      // accented letter takes two bytes, and without this its texts would be one byte longer than
      // the rest.
      texts.push_back(std::string(odd) + plain.substr(odd.size()));
      texts.push_back(plain.substr(odd.size()) + std::string(odd));
    }
  }
  for (const std::string& t : texts) {
    // Writes the text as a key and as a value after each kind of neighbour, an opening brace or
    // bracket, a comma and a colon, since a short text is written together with its separators or
    // not at all.
    auto write = [&t](WriteOptions o) {
      std::string out;
      Writer w(out, o);
      w.BeginObject();
      w.Key(t);
      w.String(t);
      w.Key(t);
      w.BeginArray();
      w.String(t);
      w.BeginObject();
      w.Key(t);
      w.String(t);
      w.EndObject();
      w.String(t);
      w.EndArray();
      w.EndObject();
      EXPECT_TRUE(w.error().ok());
      return out;
    };
    const std::string out = write({});
    // The strict writer takes the escaping route, so equal output means the short route produced
    // the same bytes.
    EXPECT_EQ(out, write({.strict_utf8 = true})) << t;
    auto back = Parse(out);
    ASSERT_TRUE(back) << out;
    ASSERT_EQ(back->members().size(), 2u);
    EXPECT_EQ(back->members()[0].key, t);
    EXPECT_EQ(back->members()[0].value.AsString(), t);
    // The last item follows a nested object, so this also shows that the text after a closed
    // container came out right.
    EXPECT_EQ(back->members()[1].value.items().back().AsString(), t);
  }
  // An empty view that points nowhere (a default one) is an empty text like any other.
  std::string out;
  Writer w(out);
  w.BeginObject();
  w.Key(std::string_view());
  w.String(std::string_view());
  w.EndObject();
  EXPECT_TRUE(w.error().ok());
  EXPECT_EQ(out, R"({"":""})");
}

TEST(Json, WriterPlacesSeparators) {
  std::string out;
  Writer w(out);
  w.BeginObject();
  w.Key("a");
  w.BeginArray();
  w.Int(-1);
  w.Uint(2);
  w.BeginObject();
  w.EndObject();
  w.BeginArray();
  w.EndArray();
  w.Null();
  w.EndArray();
  w.Key("b");
  // Write takes any bindable value and can be mixed with the single calls; the member that follows
  // still gets its comma.
  w.Write(std::vector<std::string>{"x", "y"});
  w.Key("c");
  w.Number("1e3");
  w.Key("d");
  // Raw text is compacted on the way in, so its spaces don't reach the output.
  w.RawValue(" { \"e\" : [ ] } ");
  w.EndObject();
  EXPECT_TRUE(w.error().ok());
  EXPECT_EQ(out, R"({"a":[-1,2,{},[],null],"b":["x","y"],"c":1e3,"d":{"e":[]}})");
  // A digit has to follow the decimal point, so this text is refused. The error was still clear
  // just before, so it can be put down to this call.
  w.Number("1.");
  EXPECT_THAT(w.error(), IsError(ErrUnsupported));
}

}  // namespace
}  // namespace vn::json

namespace vn::json {
namespace {

// Outside input: every prefix and many byte-level mutations of real documents are answered
// with an error or a value, never a crash (the sanitizer build checks the memory side).
TEST(Json, DamagedInputNeverCrashes) {
  const std::string golden = ReadFile(VN_TESTDATA "/json/golden-record.json");
  ASSERT_FALSE(golden.empty());
  // The golden text is one object whose last byte is its closing brace, so any shorter prefix, the
  // empty one included, is unfinished and has to fail as syntax.
  for (size_t n = 0; n < golden.size(); n++) {
    auto r = Decode<GoldenRecord>(std::string_view(golden).substr(0, n));
    ASSERT_FALSE(r.has_value()) << n;
    EXPECT_THAT(r.error(), IsError(ErrSyntax)) << n;
  }
  const std::string seeds[] = {
      golden,
      R"({"id":"x","n":1,"data":{"z":[1,2.5,"\u00e9\ud83d\ude00"]},"other":[true,null,{"k":"<>"}]})",
  };
  // Mixes structural characters, pieces of numbers and literals, a NUL and two bytes that break
  // UTF-8. As a char array its sizeof is the number of entries, 16, which the modulo below relies
  // on.
  const char bytes[] = {'{', '}', '[', ']', '"', '\\', ',', ':', '0', '-', 'e', 'u', 'n', '\x00', '\xff', '\xed'};
  // The fixed start makes the sequence the same in each run, so a failure can be repeated. It must
  // not be zero, because the shifts and xors below would then yield zero for good.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return state;
  };
  int parsed = 0;
  for (int iter = 0; iter < 3000; iter++) {
    std::string s = seeds[iter % 2];
    const int edits = 1 + static_cast<int>(next() % 4);
    for (int e = 0; e < edits; e++) {
      const size_t at = next() % s.size();
      switch (next() % 3) {
        case 0:
          s[at] = bytes[next() % sizeof bytes];
          break;
        case 1:
          s.insert(at, 1, bytes[next() % sizeof bytes]);
          break;
        default:
          // The count may reach past the end of the string; erase stops at the end in that case.
          s.erase(at, 1 + next() % 3);
          break;
      }
      // The next edit takes a position modulo the length, so the string must not be left empty.
      if (s.empty()) s = "x";
    }
    auto rec = Decode<GoldenRecord>(s);
    auto kept = Decode<Kept>(s);
    auto v = Parse(s);
    if (v) {
      parsed++;
      auto text = Encode(*v);
      ASSERT_TRUE(text.has_value());
      auto again = Parse(*text);
      ASSERT_TRUE(again.has_value()) << *text;
      // The first encoding may differ from the damaged input, for instance where bad bytes were
      // replaced. From then on the text has to be stable: parsed and written again, it gives the
      // same bytes.
      EXPECT_EQ(Encode(*again).value(), *text);
    }
    if (kept) {
      EXPECT_TRUE(Encode(*kept).has_value());
    }
    if (rec) {
      EXPECT_TRUE(Encode(*rec).has_value());
    }
  }
  // Makes sure that some mutations were still valid JSON, as otherwise the round-trip checks above
  // would not have run at all.
  EXPECT_GT(parsed, 0);
}

}  // namespace
}  // namespace vn::json
