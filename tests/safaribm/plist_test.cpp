/*
 * Exercises the property list codec in its binary, XML and text forms, mostly by decoding fixtures
 * or hand-built values, encoding them and comparing the results. Results are compared with
 * DeepEqual on values or as CanonicalJSON text, the common notation in which our reader, Python's
 * plistlib and, when it is built in, libplist can be set side by side. The middle tests pin exact
 * round trips and the values a form must refuse to write. The later ones feed damaged, cyclic,
 * oversized or deeply nested input and expect ErrMalformed or ErrLimit. Binary input there also
 * goes through BinaryView, which has to accept and refuse the same bytes as the full decoder.
 */
#include "safaribm/plist.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "safaribm/helpers.h"
#include "support/error_matchers.h"
#include "testing/fakesafari/fakesafari.h"

#ifdef VN_HAVE_LIBPLIST
#include <plist/plist.h>
#endif

namespace vn::plist {
namespace {

using vn::testing::IsError;

using fakesafari::CanonicalJSON;
using vn::testing::DataPath;
using vn::testing::ReadAll;
using vn::testing::TempDir;
using vn::testing::WriteAll;

// A failed decode is recorded without stopping the test: the caller gets an empty Value and
// *format is left as it was.
Value DecodeFile(const std::string& name, Format* format = nullptr) {
  auto r = Decode(ReadAll(DataPath(name)));
  EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error().Message());
  if (!r) return Value();
  if (format) *format = r->format;
  // Moving is fine because r is local and its format has already been copied out.
  return std::move(r->root);
}

// Empty when equal; otherwise both texts around their first difference.
std::string FirstDiff(const std::string& a, const std::string& b) {
  if (a == b) return "";
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
  // The window opens 60 bytes before the difference, so a difference at 100 prints bytes 40 to 159
  // of both texts. The test avoids unsigned wrap-around when the difference is nearer the start.
  // If one text is a prefix of the other, i stops at the shorter length, which substr still
  // accepts.
  size_t from = i > 60 ? i - 60 : 0;
  return "at " + std::to_string(i) + ":\n  " + a.substr(from, 120) + "\n  " + b.substr(from, 120);
}

// On failure the test is marked failed and an empty string comes back, so callers can go on to
// decode without touching a missing result.
std::string MustEncode(const Value& v, Format f) {
  auto r = Encode(v, f);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Message());
  return r ? *r : std::string();
}

// ---- value model ----------------------------------------------------------------------

TEST(PlistDict, KeepsOrderAndDuplicatesUntilSet) {
  Dict d;
  // Entries are pushed directly because Set would replace the first "b" and no duplicate would
  // exist.
  d.entries.push_back({Str{"b"}, Value::Int(1)});
  d.entries.push_back({Str{"a"}, Value::Int(2)});
  d.entries.push_back({Str{"b"}, Value::Int(3)});
  EXPECT_EQ(d.Find("b")->AsInteger()->Signed(), 3) << "the later of two equal keys wins";
  // Set has to collapse the duplicates: b, a, b becomes b="x", a=2, with the new value in the
  // first slot and the last "b" gone.
  d.Set("b", Value("x"));
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d.entries[0].key.text, "b") << "the first entry keeps its place";
  EXPECT_EQ(*d.entries[0].value.AsString(), "x");
  d.Set("c", Value(true));
  EXPECT_EQ(d.entries[2].key.text, "c");
  // Erase reports whether the key was there, hence true and then false.
  EXPECT_TRUE(d.Erase("a"));
  EXPECT_FALSE(d.Erase("a"));
  EXPECT_EQ(d.size(), 2u);
}

// Arrays and dictionaries sit behind shared pointers, so a plain copy of a Value would still refer
// to the same containers. Clone must copy them at each level.
TEST(PlistValue, CloneSharesNothing) {
  Value root = Value::NewDict();
  root.AsDict()->Set("list", Value::NewArray());
  root.AsDict()->Find("list")->AsArray()->push_back(Value("x"));
  Value copy = Clone(root);
  EXPECT_TRUE(DeepEqual(root, copy));
  // The change goes into the nested list and not the top dictionary, so a clone that copied just
  // the outer level would be caught.
  copy.AsDict()->Find("list")->AsArray()->push_back(Value("y"));
  EXPECT_EQ(root.AsDict()->Find("list")->AsArray()->size(), 1u);
  EXPECT_FALSE(DeepEqual(root, copy));
}

// ---- Python's plistlib as the oracle ------------------------------------------------------

// Files written by plistlib read to what plistlib itself reads, and what we write from them
// reads back the same in plistlib.
TEST(PlistOracle, PythonReadsWhatWeReadAndWrite) {
  TempDir tmp;
  // The two vectors run in parallel. Each of the seven fixtures adds two entries, the fixture
  // itself and then our rewrite of it, so Python is started once for 14 files.
  std::vector<std::string> files, ours;
  for (const char* name : {"values.bplist", "values.xml", "values-uid.bplist", "rich.bplist", "rich.xml",
                           "icloud-queue.bplist", "icloud-queue.xml"}) {
    Format f;
    Value v = DecodeFile(name, &f);
    files.push_back(DataPath(name));
    ours.push_back(CanonicalJSON(v));
    std::string out = tmp / (std::string("ours-") + name);
    WriteAll(out, MustEncode(v, f));
    files.push_back(out);
    // The expected text is the same as for the fixture, since encoding in the file's own format
    // must lose nothing.
    ours.push_back(CanonicalJSON(v));
  }
  bool missing = false;
  std::vector<std::string> py = vn::testing::PythonDump(files, &missing);
  if (missing) GTEST_SKIP() << "python3 not installed";
  // The sizes must agree before the loop indexes py: a script that fails partway gives fewer
  // lines.
  ASSERT_EQ(py.size(), files.size());
  for (size_t i = 0; i < files.size(); i++) EXPECT_EQ(FirstDiff(ours[i], py[i]), "") << files[i];
}

// The same values written by plistlib in binary and XML read the same, apart from what XML
// cannot hold (fractions of a second).
TEST(PlistOracle, BinaryAndXMLFixturesAgree) {
  Value bin = DecodeFile("values.bplist");
  Value xml = DecodeFile("values.xml");
  // These references point into arrays held by the two dictionaries, so they must not be used
  // after the Erase calls below.
  const Array& dates = *bin.AsDict()->Find("dates")->AsArray();
  const Array& xdates = *xml.AsDict()->Find("dates")->AsArray();
  ASSERT_EQ(dates.size(), xdates.size());
  // Whole seconds are reached by rounding down, not towards zero, which matters before 2001: -0.5
  // must match -1, not 0.
  for (size_t i = 0; i < dates.size(); i++)
    EXPECT_EQ(std::floor(dates[i].AsDate()->since2001), xdates[i].AsDate()->since2001) << i;
  // With the dates compared separately, the remaining entries have to match exactly.
  bin.AsDict()->Erase("dates");
  xml.AsDict()->Erase("dates");
  EXPECT_EQ(FirstDiff(CanonicalJSON(bin), CanonicalJSON(xml)), "");
}

// The text forms come from the fixture script's own emitter; they must read as the XML form
// of the same tree does (both keep whole seconds).
TEST(PlistOracle, GNUstepTextMatchesXML) {
  for (const char* base : {"minimal", "rich", "icloud-queue"}) {
    Format f;
    Value text = DecodeFile(std::string(base) + ".gnustep", &f);
    EXPECT_EQ(f, Format::GNUstep);
    Value xml = DecodeFile(std::string(base) + ".xml", &f);
    EXPECT_EQ(f, Format::XML);
    EXPECT_TRUE(DeepEqual(text, xml)) << base;
  }
  // OpenStep has no number type, so the version reads as the string "1" where the typed forms
  // would give an integer.
  Format f;
  Value open = DecodeFile("minimal.openstep", &f);
  EXPECT_EQ(f, Format::OpenStep);
  EXPECT_EQ(*open.AsDict()->Find("WebBookmarkFileVersion")->AsString(), "1");
}

// ---- exact round trips ---------------------------------------------------------------------

Value EveryKind() {
  // Builds one dictionary with values at the edges of what the binary form can hold. Several of
  // them cannot be written as XML or OpenStep, so the tree is meant for binary round trips.
  Value root = Value::NewDict();
  Dict& d = *root.AsDict();
  // Plain ASCII marked as UTF-16: the stored form is part of the value and must not be narrowed
  // just because the text would fit.
  d.Set("utf16-ascii", Value(Str{"abc", StrForm::Utf16}));
  d.Set("narrow-latin1", Value(Str{"caf\xC3\xA9", StrForm::Narrow}));
  // A high surrogate, a letter and a low surrogate, so neither half has a partner. Utf16ToUtf8 has
  // to carry them in a way that the writer can turn back into the same three units.
  char16_t lone[] = {0xD800, u'x', 0xDFFF};
  d.Set("lone-surrogates", Value(Str{Utf16ToUtf8(lone, 3), StrForm::Utf16}));
  d.Set("emoji", Value("\xF0\x9F\x98\x80 smile"));
  d.Set("single", Value(Real{1.5, true}));
  // Negative zero compares equal to zero as a number, so keeping it takes care with the sign bit.
  d.Set("double", Value::Double(-0.0));
  // NaN differs from itself under ==, yet the round trip expects DeepEqual to hold, so reals
  // cannot be compared with plain ==.
  d.Set("nan", Value::Double(std::numeric_limits<double>::quiet_NaN()));
  // The number would fit a signed integer, so here the unsigned flag is tested apart from the
  // magnitude.
  d.Set("unsigned-small", Value(Integer{5, true}));
  d.Set("max-unsigned", Value::UInt(UINT64_MAX));
  d.Set("min-signed", Value::Int(INT64_MIN));
  // Seconds from 2001: a tiny negative fraction, a date over 31,000 years ahead, one nearly 2,000
  // years back with half a second, and infinity. Binary stores a date as a double, so these are
  // all representable.
  d.Set("dates", Value(std::make_shared<Array>(Array{Value(Date{-1e-9}), Value(Date{1e12}), Value(Date{-6.3e10 + 0.5}),
                                                     Value(Date{std::numeric_limits<double>::infinity()})})));
  // 0 and 255 fit one byte, while 2^40 needs six, so different UID widths are written.
  d.Set("uids", Value(std::make_shared<Array>(Array{Value(Uid{0}), Value(Uid{255}), Value(Uid{1ull << 40})})));
  // 70000 bytes exceed what a 16-bit length can state and push the file past 64 KiB.
  d.Set("big-data", Value(Data(70000, 0xAB)));
  auto many = std::make_shared<Array>();
  // The integers run from -1000 to 488993 in steps of 7. They must be distinct, because the writer
  // shares equal scalars and repeated ones would not bring the object count above 65536.
  for (int i = 0; i < 70000; i++) many->push_back(Value::Int(i * 7 - 1000));
  d.Set("many", Value(many));
  d.Set("bools", Value(std::make_shared<Array>(Array{Value(true), Value(false)})));
  // Pushed past Set so that two entries really share the key; the writer must keep both, in order.
  d.entries.push_back({Str{"dup"}, Value("first")});
  d.entries.push_back({Str{"dup"}, Value("second")});
  d.Set("empty", Value::NewDict());
  return root;
}

TEST(PlistBinary, RoundTripKeepsEveryKindExactly) {
  Value v = EveryKind();
  std::string bytes = MustEncode(v, Format::Binary);
  auto back = DecodeBinary(bytes);
  ASSERT_TRUE(back) << back.error().Message();
  // Entries are compared one at a time first so that a failure names the key. The comparison of
  // the whole tree then covers keys, order and count.
  for (size_t i = 0; i < v.AsDict()->size(); i++)
    EXPECT_TRUE(DeepEqual(v.AsDict()->entries[i].value, back->AsDict()->entries[i].value))
        << v.AsDict()->entries[i].key.text;
  EXPECT_TRUE(DeepEqual(v, *back));
  EXPECT_EQ(MustEncode(*back, Format::Binary), bytes) << "writing is deterministic";
  // More than 65536 objects and offsets past 64 KiB: four-byte references and offsets.
  EXPECT_EQ(bytes[bytes.size() - 26], 4);
  // The trailer is the last 32 bytes of the file. The byte 26 from the end is its byte 6, the
  // offset width, and the byte 25 from the end is its byte 7, the reference width.
  EXPECT_EQ(bytes[bytes.size() - 25], 4);
}

TEST(PlistBinary, PythonFilesRoundTripByteForByteInValue) {
  for (const char* name : {"values.bplist", "values-uid.bplist", "rich.bplist", "icloud-queue.bplist"}) {
    Value v = DecodeFile(name);
    // The comparison is between decoded values, not file bytes: our writer may lay out objects
    // differently from Python's.
    auto back = DecodeBinary(MustEncode(v, Format::Binary));
    ASSERT_TRUE(back) << name;
    EXPECT_TRUE(DeepEqual(v, *back)) << name;
  }
}

TEST(PlistBinary, SharesEqualScalarsAndKeys) {
  Value v = Value::NewArray();
  for (int i = 0; i < 1000; i++) {
    Value d = Value::NewDict();
    d.AsDict()->Set("WebBookmarkType", Value("WebBookmarkTypeLeaf"));
    v.AsArray()->push_back(d);
  }
  std::string bytes = MustEncode(v, Format::Binary);
  uint64_t objects = 0;
  // Reads the object count, a big-endian 64-bit number at bytes 8 to 15 of the trailer, which
  // start 24 bytes from the end. Without sharing it would be 1 + 1000 * 3 = 3001. The equal
  // dictionaries stay separate objects.
  for (int i = 0; i < 8; i++) objects = objects << 8 | static_cast<uint8_t>(bytes[bytes.size() - 24 + i]);
  EXPECT_EQ(objects, 1003u) << "one array, 1000 dictionaries, one key and one value";
}

TEST(PlistXML, RoundTripAndEscapes) {
  Value v = Value::NewDict();
  Dict& d = *v.AsDict();
  // XML parsers turn a raw carriage return into a line feed, so \r survives only as a character
  // reference. "]]>" is not allowed in plain text and needs its > escaped.
  d.Set("text", Value("<&> \"q\" 'a' \r\n\t end ]]>"));
  d.Set("key <&>", Value::Int(-7));
  d.Set("big", Value::UInt(UINT64_MAX));
  // The numbers need enough digits to read back to the same double, down to 5e-324, the smallest
  // one above zero. 3.0 must also stay a real and not become an integer.
  d.Set("reals", Value(std::make_shared<Array>(Array{Value::Double(0.1), Value::Double(-1e300), Value::Double(5e-324),
                                                     Value::Double(1e16), Value::Double(3.0)})));
  // Years 1 and 9999 are the ends of the four-digit range, and year 1 must be padded with zeros.
  d.Set("date-old", Value(DateFromCivil({1, 1, 1, 0, 0, 0})));
  d.Set("date-far", Value(DateFromCivil({9999, 12, 31, 23, 59, 59})));
  // These seven bytes give AAEC+vv8/Q== in base64, which brings in both special characters and the
  // padding.
  d.Set("data", Value(Data{0, 1, 2, 250, 251, 252, 253}));
  d.Set("empty", Value(std::make_shared<Array>()));
  d.Set("t", Value(true));
  std::string xml = MustEncode(v, Format::XML);
  auto back = DecodeXML(xml);
  ASSERT_TRUE(back) << back.error().Message() << "\n" << xml;
  EXPECT_TRUE(DeepEqual(v, *back)) << xml;
  EXPECT_NE(xml.find("<date>0001-01-01T00:00:00Z</date>"), std::string::npos);
  EXPECT_NE(xml.find("<date>9999-12-31T23:59:59Z</date>"), std::string::npos);
}

TEST(PlistXML, ReadsWhatOtherWritersProduce) {
  struct Case {
    const char* xml;
    // The expected text is in CanonicalJSON notation. Integers are decimal strings, so 0x1F gives
    // 31. Reals are the 16 hex digits of the double, so 1E3 gives 408f400000000000. Dates are
    // microseconds since 2001, so one day gives 86400000000.
    const char* json;
  } cases[] = {
      {"<plist><dict><key>a</key><integer> 0x1F </integer></dict></plist>", R"({"a":{"int":"31"}})"},
      {"<array><string>no plist element</string></array>", R"(["no plist element"])"},
      {"<plist version=\"1.0\"><data>\n  AAEC\n  /w==\n</data></plist>", R"({"data":"AAEC/w=="})"},
      {"<plist><array><real>+Infinity</real><real>1E3</real><true/><false></false></array></plist>",
       R"([{"real":"7ff0000000000000"},{"real":"408f400000000000"},true,false])"},
      {"<plist><date>2001-01-02Z</date></plist>", R"({"date":"86400000000"})"},
      {"<!-- c --><plist><string><![CDATA[<x>]]>&#x263A;</string></plist>", "\"<x>\\u263a\""},
  };
  for (const Case& c : cases) {
    auto r = Decode(c.xml);
    ASSERT_TRUE(r) << c.xml << ": " << r.error().Message();
    EXPECT_EQ(r->format, Format::XML);
    EXPECT_EQ(CanonicalJSON(r->root), c.json) << c.xml;
  }
}

// XML has no element for a UID, so the writer stands a one-entry dictionary in its place. The
// searched text has no whitespace between tags, so default indentation inside this dictionary
// would fail the test.
TEST(PlistXML, WritesUIDsAsFoundationDoes) {
  Value v = Value(Uid{9});
  EXPECT_NE(MustEncode(v, Format::XML).find("<dict><key>CF$UID</key><integer>9</integer></dict>"), std::string::npos);
}

TEST(PlistText, RoundTripsBothForms) {
  Value v = Value::NewDict();
  Dict& d = *v.AsDict();
  d.Set("bare_word.1-2/3:4$", Value("bare_word.1-2/3:4$"));
  // Mixes what quoting has to handle: quotes, a backslash, line feed, tab, a control character, a
  // two-byte letter and a character outside the 16-bit range, which takes two \U escapes if it is
  // escaped.
  d.Set("needs quotes", Value("a \"b\" \\ c\n\t\x01 caf\xC3\xA9 \xF0\x9F\x98\x80"));
  // An empty key or value has no bare spelling and would vanish from the text unless quoted.
  d.Set("", Value(""));
  d.Set("data", Value(Data{0xDE, 0xAD, 0xBE, 0xEF, 0x01}));
  d.Set("list", Value(std::make_shared<Array>(Array{Value("x"), Value::NewDict(), Value::NewArray()})));
  char16_t lone[] = {u'a', 0xDC00};
  d.Set("lone", Value(Utf16ToUtf8(lone, 2)));
  // The tree holds no numbers, booleans or dates, so OpenStep can take it as well. Each form is
  // written with and without indentation, and the four texts must read back to the same tree.
  for (Format f : {Format::OpenStep, Format::GNUstep}) {
    for (bool indent : {false, true}) {
      auto text = EncodeText(v, f, EncodeOptions{.indent = indent});
      ASSERT_TRUE(text) << text.error().Message();
      Format got;
      auto back = DecodeText(*text, &got);
      ASSERT_TRUE(back) << back.error().Message() << "\n" << *text;
      EXPECT_TRUE(DeepEqual(v, *back)) << *text;
      EXPECT_EQ(got, Format::OpenStep) << "no typed value: reads as OpenStep";
    }
  }
  // Values that only the typed <*...> syntax can express, with an integer above the signed range
  // and a date before 2001. Seeing them is what makes the reader report GNUstep.
  Value typed =
      Value(std::make_shared<Array>(Array{Value::Int(-5), Value::UInt(UINT64_MAX), Value::Double(2.5), Value(true),
                                          Value(false), Value(DateFromCivil({1850, 6, 1, 12, 0, 0}))}));
  std::string text = MustEncode(typed, Format::GNUstep);
  Format got;
  auto back = DecodeText(text, &got);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(got, Format::GNUstep);
  EXPECT_TRUE(DeepEqual(typed, *back)) << text;
}

TEST(PlistText, ReadsCommentsEscapesAndZones) {
  struct Case {
    const char* text;
    // Bare numbers stay strings, and a trailing comma in a list is accepted. Backslash 101 is
    // octal for A, and an unknown escape such as \q gives the letter itself. Zones are subtracted:
    // 01:00 at +0100 is midnight UTC, giving 0, while 00:00 at -0030 is 00:30 UTC, giving 1800
    // seconds or 1800000000 microseconds.
    const char* json;
  } cases[] = {
      {"// line\n{ a = b; /* block */ \"c\" = ( 1, 2, ); }", R"({"a":"b","c":["1","2"]})"},
      {"\"\\U00e9\\101\\n\\q\"", "\"\\u00e9A\\nq\""},
      {"\"\\Ud83d\\Ude00\"", "\"\\ud83d\\ude00\""},
      {"'single'", "\"single\""},
      {"<0001 ff>", R"({"data":"AAH/"})"},
      {"<*D2001-01-01 01:00:00 +0100>", R"({"date":"0"})"},
      {"<*D2001-01-01 00:00:00 -0030>", R"({"date":"1800000000"})"},
      {"{}", "{}"},
      {"()", "[]"},
  };
  for (const Case& c : cases) {
    auto r = Decode(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().Message();
    EXPECT_EQ(CanonicalJSON(r->root), c.json) << c.text;
  }
}

TEST(PlistEncode, RefusesWhatAFormCannotHold) {
  // Each value is paired with a form that has no way to write it. XML excludes the bell character
  // and U+FFFE, and its four-digit years cannot reach 1e12 seconds past 2001, a date that binary
  // accepts. OpenStep has no numbers or booleans, the GNUstep form has no UID, and an empty Value
  // is refused at the top as well as inside an array.
  struct Case {
    Value v;
    Format f;
  } cases[] = {
      {Value(), Format::Binary},         {Value(std::make_shared<Array>(Array{Value()})), Format::XML},
      {Value("bell \x07"), Format::XML}, {Value("\xEF\xBF\xBE"), Format::XML},
      {Value(Date{1e12}), Format::XML},  {Value(Date{std::numeric_limits<double>::quiet_NaN()}), Format::XML},
      {Value::Int(1), Format::OpenStep}, {Value(true), Format::OpenStep},
      {Value(Uid{1}), Format::GNUstep},
  };
  char16_t lone[] = {0xD800};
  for (Case& c : cases) {
    auto r = Encode(c.v, c.f);
    ASSERT_FALSE(r) << CanonicalJSON(c.v);
    EXPECT_THAT(r.error(), IsError(ErrUnencodable)) << r.error().Message();
  }
  // A surrogate without its partner is not an XML character, although the binary and text forms
  // can carry it.
  auto r = Encode(Value(Utf16ToUtf8(lone, 1)), Format::XML);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), IsError(ErrUnencodable));
}

TEST(PlistEncode, RefusesTreesDeeperThanTheCap) {
  Value root = Value::NewArray();
  // A copied Value shares its array with the original, so pushing through at extends the tree
  // under root. After 600 steps there are 601 nested arrays, which must lie beyond the encoder's
  // depth cap.
  Value at = root;
  for (int i = 0; i < 600; i++) {
    Value next = Value::NewArray();
    at.AsArray()->push_back(next);
    at = next;
  }
  for (Format f : {Format::Binary, Format::XML, Format::OpenStep}) {
    auto r = Encode(root, f);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), IsError(ErrLimit)) << r.error().Message();
  }
}

// ---- hostile input ----------------------------------------------------------------------------

// A binary file made of the given objects (already encoded, one-byte references unless `ref`
// says otherwise), with a correct trailer unless the caller changes it afterwards.
std::string Bin(const std::vector<std::string>& objs, int ref = 1, int off = 2) {
  // Lays out the eight-byte header, the objects, the offset table and a 32-byte trailer. Object 0
  // is the root, because the trailer's top-object field stays zero.
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  for (const auto& o : objs) {
    offsets.push_back(out.size());
    out += o;
  }
  // Taken before the offsets are appended, since the trailer must point at the first of them.
  uint64_t table = out.size();
  for (uint64_t o : offsets)
    for (int i = off - 1; i >= 0; i--) out += static_cast<char>(o >> (8 * i));
  std::string trailer(32, '\0');
  trailer[6] = static_cast<char>(off);
  trailer[7] = static_cast<char>(ref);
  for (int i = 0; i < 8; i++) {
    // Trailer numbers are big-endian: the first step shifts by 56 and stores the highest byte, the
    // last shifts by 0.
    trailer[8 + i] = static_cast<char>(static_cast<uint64_t>(objs.size()) >> (56 - 8 * i));
    trailer[24 + i] = static_cast<char>(table >> (56 - 8 * i));
  }
  return out + trailer;
}

// Overwrites bytes in place, counting from the end, and the length stays the same if the new bytes
// fit. In a file from Bin the trailer fields are found at 26 for the offset width, 25 for the
// reference width, 24 for the object count, 16 for the top object and 8 for the table position.
// fromEnd must not exceed the string's size.
std::string Patch(std::string s, size_t fromEnd, std::string bytes) {
  s.replace(s.size() - fromEnd, bytes.size(), bytes);
  return s;
}

TEST(PlistHostile, BinaryStructuralFaultsAreRefused) {
  using namespace std::string_literals;
  // An array of objects 1 and 2, the integer 5 and the string "x", at offsets 8, 11 and 13. The
  // table starts at 15 and takes 6 bytes, so the file is 53 bytes long.
  std::string ok = Bin({"\xA2\x01\x02"s, "\x10\x05"s, "\x51x"s});
  ASSERT_TRUE(DecodeBinary(ok)) << "the builder itself makes valid files";
  std::string laughs;  // 40 levels of arrays each holding the next one twice
  {
    std::vector<std::string> objs;
    // Object i refers twice to object i + 1 and the last array refers to the integer at index 40.
    // Following each reference would yield 2^40 integers from a file of a few hundred bytes.
    for (int i = 0; i < 40; i++) objs.push_back(std::string("\xA2") + char(i + 1) + char(i + 1));
    objs.push_back("\x10\x01"s);
    laughs = Bin(objs);
  }
  // The length is the largest signed 64-bit number with a single byte behind it. Adding it to a
  // position could overflow, so it has to be compared with the bytes that remain.
  std::string hugeString = Bin({"\x5F\x13\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFFx"s});
  struct Case {
    const char* name;
    std::string bytes;
    // ErrMalformed is for broken structure. Cycles and the doubling arrays expect ErrLimit,
    // because each object in them is well formed and only following the references exceeds a
    // bound. The case with 2^63 objects is about overflow: times the two-byte offset width it
    // wraps to 0 in 64 bits, so a check on the bare product would pass.
    const Sentinel* want;
  } cases[] = {
      {"empty", "", &ErrMalformed},
      {"magic only", "bplist00", &ErrMalformed},
      {"other version", Patch(ok, ok.size(), "bplist01"), &ErrMalformed},
      {"truncated", ok.substr(0, ok.size() - 1), &ErrMalformed},
      {"offset size 0", Patch(ok, 26, "\x00"s), &ErrMalformed},
      {"ref size 9", Patch(ok, 25, "\x09"s), &ErrMalformed},
      {"no objects", Patch(ok, 24, "\x00\x00\x00\x00\x00\x00\x00\x00"s), &ErrMalformed},
      {"2^63 objects", Patch(ok, 24, "\x80\x00\x00\x00\x00\x00\x00\x00"s), &ErrMalformed},
      {"top out of range", Patch(ok, 16, "\x00\x00\x00\x00\x00\x00\x00\x03"s), &ErrMalformed},
      {"table past the trailer", Patch(ok, 8, "\x00\x00\x00\x00\x00\x00\x10\x00"s), &ErrMalformed},
      {"table inside the header", Patch(ok, 8, "\x00\x00\x00\x00\x00\x00\x00\x02"s), &ErrMalformed},
      {"object offset in the table", Bin({"\xA1\x01"s, "\x10\x01"s}).replace(8 + 3 + 2, 2, "\x00\x06"s), &ErrMalformed},
      {"reference out of range", Bin({"\xA1\x07"s, "\x10\x01"s}), &ErrMalformed},
      {"array longer than the file", Bin({"\xAF\x11\xFF\xFF\x01"s, "\x10\x01"s}), &ErrMalformed},
      {"string longer than the file", hugeString, &ErrMalformed},
      {"utf16 past the end", Bin({"\x63\x00\x41"s}), &ErrMalformed},
      {"bad length marker", Bin({"\x5F\x20\x01x"s}), &ErrMalformed},
      {"integer of 32 bytes", Bin({"\x15"s + std::string(32, '\0')}), &ErrMalformed},
      {"128-bit integer beyond 64 bits", Bin({"\x14\x00\x00\x00\x00\x00\x00\x00\x01" + std::string(8, '\0')}),
       &ErrMalformed},
      {"uid beyond 64 bits", Bin({"\x8F\x01"s + std::string(15, '\0')}), &ErrMalformed},
      {"real of 2 bytes", Bin({"\x21\x00\x00"s}), &ErrMalformed},
      {"date of 4 bytes", Bin({"\x32\x00\x00\x00\x00"s}), &ErrMalformed},
      {"null", Bin({"\x00"s}), &ErrMalformed},
      {"fill", Bin({"\x0F"s}), &ErrMalformed},
      {"set", Bin({"\xC0"s}), &ErrMalformed},
      {"unknown marker", Bin({"\x70"s}), &ErrMalformed},
      {"integer key", Bin({"\xD1\x01\x01"s, "\x10\x01"s}), &ErrMalformed},
      {"array holding itself", Bin({"\xA1\x00"s}), &ErrLimit},
      {"two arrays holding each other", Bin({"\xA1\x01"s, "\xA1\x00"s}), &ErrLimit},
      {"dictionary holding itself", Bin({"\xD1\x01\x00"s, "\x51k"s}), &ErrLimit},
      {"shared arrays doubling 40 times", laughs, &ErrLimit},
  };
  for (const Case& c : cases) {
    auto r = Decode(c.bytes);
    ASSERT_FALSE(r) << c.name;
    EXPECT_THAT(r.error(), IsError(*c.want)) << c.name << ": " << r.error().Message();
    // Reading in place refuses the same bytes with the binary reader's error.
    auto binary = DecodeBinary(c.bytes);
    // The message is compared with DecodeBinary's and not with Decode's, because Decode first has
    // to choose a format and can report something else when the binary magic is damaged.
    auto view = BinaryView::Open(c.bytes);
    ASSERT_FALSE(binary) << c.name;
    ASSERT_FALSE(view) << c.name;
    EXPECT_EQ(view.error().Message(), binary.error().Message()) << c.name;
  }
}

TEST(PlistHostile, SharedLargeStringIsCappedByDecodedSize) {
  using namespace std::string_literals;
  // One 1 MiB string referenced 60,000 times: 60 GB if every reference were copied.
  std::vector<std::string> objs;
  // An array whose count follows as a four-byte integer, 0xEA60 or 60000. The s suffix keeps the
  // zero bytes, at which a conversion from a plain literal would stop.
  std::string arr = "\xAF\x12"s + "\x00\x00\xEA\x60"s;
  for (int i = 0; i < 60000; i++) arr += "\x00\x01"s;
  objs.push_back(arr);
  // The length 0x00100000 is 1048576, the 1 MiB of text that follows.
  objs.push_back("\x5F\x12\x00\x10\x00\x00"s + std::string(1 << 20, 'x'));
  // References are two bytes wide, as written above. The string starts at 8 + 6 + 120000 = 120014,
  // which no longer fits a two-byte offset, hence four.
  const std::string bytes = Bin(objs, 2, 4);
  auto r = Decode(bytes);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), IsError(ErrLimit)) << r.error().Message();
  // The check of the view reads the string once but charges every reference.
  auto view = BinaryView::Open(bytes);
  ASSERT_FALSE(view);
  // Equal messages show that the view runs into the same limit as the decoder, although it builds
  // no values.
  EXPECT_EQ(view.error().Message(), r.error().Message());
}

TEST(PlistHostile, DeepNestingIsRefusedInEveryForm) {
  // At this depth a reader that recursed without a cap would be likely to run out of stack.
  constexpr int kLevels = 200000;
  std::string bin = "bplist00";
  std::vector<uint64_t> offsets;
  // Object i is a one-element array that refers to object i + 1, with four-byte references because
  // the indexes go past 65535. Each takes 5 bytes, so object i starts at 8 + 5 * i. An empty array
  // closes the chain, which leaves depth as the one thing to refuse.
  for (int i = 0; i < kLevels; i++) {
    offsets.push_back(bin.size());
    uint32_t next = static_cast<uint32_t>(i + 1);
    bin += '\xA1';
    for (int k = 3; k >= 0; k--) bin += static_cast<char>(next >> (8 * k));
  }
  offsets.push_back(bin.size());
  bin += '\xA0';
  uint64_t table = bin.size();
  for (uint64_t o : offsets)
    for (int k = 3; k >= 0; k--) bin += static_cast<char>(o >> (8 * k));
  std::string trailer(32, '\0');
  trailer[6] = 4;
  trailer[7] = 4;
  for (int i = 0; i < 8; i++) {
    trailer[8 + i] = static_cast<char>(static_cast<uint64_t>(offsets.size()) >> (56 - 8 * i));
    trailer[24 + i] = static_cast<char>(table >> (56 - 8 * i));
  }
  bin += trailer;

  std::string xml = "<plist>";
  for (int i = 0; i < kLevels; i++) xml += "<array>";
  for (int i = 0; i < kLevels; i++) xml += "</array>";
  xml += "</plist>";
  // The brackets balance here and in the dictionaries below, so the expected error is ErrLimit and
  // not a complaint about syntax.
  std::string text(kLevels, '(');
  text += std::string(kLevels, ')');
  std::string dicts;
  for (int i = 0; i < kLevels; i++) dicts += "{a=";
  dicts += "x";
  for (int i = 0; i < kLevels; i++) dicts += ";}";

  for (const std::string* in : {&bin, &xml, &text, &dicts}) {
    auto r = Decode(*in);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), IsError(ErrLimit)) << r.error().Message();
  }
}

TEST(PlistHostile, XMLAndTextFaultsAreRefused) {
  // XML cases come first, then text ones. The two integers lie one above the unsigned and one
  // below the signed 64-bit range, 2024 had no 30 February, and in the last quoted string 0x28
  // cannot follow 0xC3 in UTF-8. Entity declarations are refused outright, so nothing is expanded.
  const char* cases[] = {
      "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaa\">]><plist><string>&a;</string></plist>",
      "<plist><string>a</string><string>b</string></plist>",
      "<plist></plist>",
      "<plist><dict><key>a</key></dict></plist>",
      "<plist><dict><string>no key</string></dict></plist>",
      "<plist><dict><key>a</key><key>b</key></dict></plist>",
      "<plist><array><key>a</key></array></plist>",
      "<plist><integer>12x</integer></plist>",
      "<plist><integer>18446744073709551616</integer></plist>",
      "<plist><integer>-9223372036854775809</integer></plist>",
      "<plist><real>1.5.5</real></plist>",
      "<plist><date>2024-02-30T00:00:00Z</date></plist>",
      "<plist><date>2024-01-01T00:00:00</date></plist>",
      "<plist><data>AA=A</data></plist>",
      "<plist><data>A</data></plist>",
      "<plist><true>yes</true></plist>",
      "<plist><string><b>bold</b></string></plist>",
      "<plist><unknown/></plist>",
      "<plist>text<string/></plist>",
      "<plist><array></plist>",
      "<plist><plist/></plist>",
      "{ a = b }",
      "{ a b; }",
      "( a b )",
      "\"unterminated",
      "/* unterminated",
      "<0g>",
      "<012>",
      "<*Q1>",
      "<*BX>",
      "<*I1",
      "<*D2024-01-01>",
      "a b",
      "\xFF\xFE garbage",
      "\"\xC3\x28\"",
      "   ",
  };
  for (const char* c : cases) {
    auto r = Decode(c);
    ASSERT_FALSE(r) << c;
    EXPECT_THAT(r.error(), IsError(ErrMalformed)) << c << ": " << r.error().Message();
  }
}

TEST(PlistHostile, SizeCapIsHonoured) {
  std::string xml = "<plist><string>" + std::string(2000, 'x') + "</string></plist>";
  Limits small;
  // The three inputs, one for each kind of reader, hold 2000 letters or more, so they exceed 1000
  // bytes before any parsing question arises.
  small.max_input = 1000;
  for (const std::string& in :
       {xml, MustEncode(Value(std::string(2000, 'x')), Format::Binary), std::string(2000, 'x')}) {
    auto r = Decode(in, small);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), IsError(ErrLimit));
  }
}

// Random damage to valid files must give a value or an error, never a crash or a sanitizer
// report.
TEST(PlistHostile, DamagedFilesNeverCrash) {
  // The seed is fixed and the standard defines this generator's output, so a failure comes back
  // with the same damage on the next run.
  std::mt19937 rng(20240229);
  for (const char* name : {"rich.bplist", "values.bplist", "rich.xml", "rich.gnustep"}) {
    const std::string good = ReadAll(DataPath(name));
    int rounds = std::string_view(name).ends_with("bplist") ? 3000 : 400;
    for (int i = 0; i < rounds; i++) {
      std::string bad = good;
      int edits = 1 + static_cast<int>(rng() % 4);
      for (int k = 0; k < edits; k++) {
        size_t at = rng() % bad.size();
        switch (rng() % 4) {
          case 0:
            bad[at] = static_cast<char>(rng());
            break;
          case 1:
            bad[at] ^= static_cast<char>(1 << (rng() % 8));
            break;
          case 2:
            // Cuts the file after the chosen byte. At least one byte remains, which the modulo by
            // bad.size() in the next edit depends on.
            bad.resize(at + 1);
            break;
          default:
            // Aims at the last 32 bytes, where a binary file keeps its trailer and a single byte
            // can change widths, counts or positions. The minimum keeps the index in range after a
            // cut: with 10 bytes left it picks from 0 to 9.
            bad[bad.size() - 1 - (rng() % std::min<size_t>(32, bad.size()))] = static_cast<char>(rng());
            break;
        }
      }
      auto r = Decode(bad);
      if (!r) {
        // Damage may still leave a readable file, so success is accepted; a failure must be one of
        // these two kinds.
        EXPECT_TRUE(Is(r.error(), ErrMalformed) || Is(r.error(), ErrLimit)) << r.error().Message();
      }
      if (bad.starts_with("bplist")) {
        auto view = BinaryView::Open(bad);
        // When the two disagree, exactly one of them holds an error, and the conditional prints
        // that one.
        ASSERT_EQ(view.has_value(), r.has_value()) << (view ? r.error().Message() : view.error().Message());
        if (view) {
          // Opening is not enough: decoding from the view's top object must build the same tree as
          // the direct decoder.
          EXPECT_TRUE(DeepEqual(view->Decode(view->Top()), r->root));
        }
      }
    }
  }
}

// ---- libplist as a second oracle ------------------------------------------------------------

#ifdef VN_HAVE_LIBPLIST
// libplist 2.2 keeps integers as 64-bit patterns, reals as doubles and dates as 32-bit seconds
// and microseconds (so only dates near 2001 survive it).
Value FromLib(plist_t n) {
  // Copies the node tree into our own values. The caller keeps n and must free it; child nodes are
  // only borrowed here, while strings, data and keys arrive as allocations that have to be freed.
  switch (plist_get_node_type(n)) {
    case PLIST_BOOLEAN: {
      uint8_t b;
      plist_get_bool_val(n, &b);
      return Value(b != 0);
    }
    case PLIST_UINT: {
      uint64_t u;
      plist_get_uint_val(n, &u);
      // The sign is not known here, so the 64 bits are kept with the unsigned flag off, just as
      // Loose does on our side.
      return Value(Integer{u, false});
    }
    case PLIST_REAL: {
      double d;
      plist_get_real_val(n, &d);
      return Value::Double(d);
    }
    case PLIST_STRING: {
      char* s = nullptr;
      plist_get_string_val(n, &s);
      Value v(std::string(s ? s : ""));
      free(s);
      return v;
    }
    case PLIST_DATA: {
      char* p = nullptr;
      uint64_t len = 0;
      plist_get_data_val(n, &p, &len);
      Value v(Data(p, p + len));
      free(p);
      return v;
    }
    case PLIST_DATE: {
      int32_t sec, usec;
      plist_get_date_val(n, &sec, &usec);
      return Value(Date{sec + usec / 1e6});
    }
    case PLIST_UID: {
      uint64_t u;
      plist_get_uid_val(n, &u);
      return Value(Uid{u});
    }
    case PLIST_ARRAY: {
      auto a = std::make_shared<Array>();
      for (uint32_t i = 0; i < plist_array_get_size(n); i++) a->push_back(FromLib(plist_array_get_item(n, i)));
      return Value(a);
    }
    case PLIST_DICT: {
      auto d = std::make_shared<Dict>();
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(n, &it);
      for (;;) {
        char* key = nullptr;
        plist_t val = nullptr;
        plist_dict_next_item(n, it, &key, &val);
        // The iterator signals its end with a null value, not with a return code.
        if (!val) break;
        d->entries.push_back({Str{key}, FromLib(val)});
        free(key);
      }
      free(it);
      return Value(d);
    }
    default:
      return Value();
  }
}

// What survives libplist: integers as bit patterns, reals as doubles, strings as text.
Value Loose(const Value& v) {
  // Clearing the unsigned flag makes both sides comparable: the largest unsigned number then has
  // the same bits and flag as -1.
  if (const Integer* i = v.AsInteger()) return Value(Integer{i->bits, false});
  if (const Real* r = v.AsReal()) return Value::Double(r->value);
  if (const Str* s = v.AsStr()) return Value(s->text);
  if (const Array* a = v.AsArray()) {
    auto out = std::make_shared<Array>();
    for (const Value& e : *a) out->push_back(Loose(e));
    return Value(out);
  }
  if (const Dict* d = v.AsDict()) {
    auto out = std::make_shared<Dict>();
    // Entries are pushed directly so that duplicates and order survive, and the key keeps its text
    // but not its stored form.
    for (const auto& e : d->entries) out->entries.push_back({Str{e.key.text}, Loose(e.value)});
    return Value(out);
  }
  // Booleans, data, dates, UIDs and empty values pass through unchanged.
  return v;
}

TEST(PlistOracle, LibplistReadsWhatWeWriteAndWeReadWhatItWrites) {
  Value v = DecodeFile("values.bplist");
  // Dates within libplist's range only, with microseconds.
  // Whole seconds: libplist drops fractions in XML and mangles negative ones in binary.
  v.AsDict()->Set("dates",
                  Value(std::make_shared<Array>(Array{Value(Date{7.5e8}), Value(Date{-1e8}), Value(Date{1})})));
  v.AsDict()->Set("uid", Value(Uid{77}));
  // Computed after the dates and the UID have been set, so it describes the tree that is actually
  // encoded below.
  const std::string want = CanonicalJSON(Loose(v));
  for (Format f : {Format::Binary, Format::XML}) {
    std::string bytes = MustEncode(v, f);
    plist_t lib = nullptr;
    if (f == Format::Binary)
      plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &lib);
    else
      plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &lib);
    ASSERT_NE(lib, nullptr) << FormatName(f);
    Value got = FromLib(lib);
    if (f == Format::XML) {
      // Foundation's form of a UID in XML.
      Value uid = Value::NewDict();
      uid.AsDict()->Set("CF$UID", Value(Integer{77, false}));
      got.AsDict()->Set("uid", uid);
      // Loose builds new containers, so setting the UID here changes neither v nor the text
      // already held in want.
      Value w = Loose(v);
      w.AsDict()->Set("uid", uid);
      EXPECT_EQ(FirstDiff(CanonicalJSON(got), CanonicalJSON(w)), "");
    } else {
      EXPECT_EQ(FirstDiff(CanonicalJSON(got), want), "");
    }
    if (f == Format::Binary) {
      // And libplist's own binary writer as an independent encoder for our reader.
      char* out = nullptr;
      uint32_t len = 0;
      plist_to_bin(lib, &out, &len);
      auto back = DecodeBinary(std::string_view(out, len));
      // The buffer is released before the result is looked at, so DecodeBinary must return values
      // that own their bytes and do not point into the input.
      plist_to_bin_free(out);
      ASSERT_TRUE(back) << back.error().Message();
      // Our reader keeps integer flags and string forms that libplist's writer may choose
      // differently, so its result also goes through Loose.
      EXPECT_EQ(FirstDiff(CanonicalJSON(Loose(*back)), want), "");
    }
    plist_free(lib);
  }
}
#endif

}  // namespace
}  // namespace vn::plist
