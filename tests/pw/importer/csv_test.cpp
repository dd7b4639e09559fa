/*
 * Checks CSV reading at two levels: the record reader, which splits bytes into fields, and the
 * table over it, which takes the first record as its header and gives cells by index or column
 * name. The reader is tried on hand-written records, on random unquoted input against a simple
 * split, and on quoted fields that never close. The table cases cover header names, blank and
 * uneven records, and where failures surface: a bad header fails ReadTable itself, while a later
 * bad record makes Next return false and leaves the reason in error().
 */
#include "pw/importer/csv.h"
#include "support/error_matchers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vn::pw::importer {
namespace {

using vn::testing::IsError;

using Records = std::vector<std::vector<std::string>>;

// Every record of data, or the line of the reading error.
struct Read {
  Records records;
  // Stays 0 when the input is read to its end. Lines count from 1, so 0 cannot be mistaken for
  // one.
  int error_line = 0;
};
// Calls Next until it reports the end or an error. Records finished before an error are kept,
// while fields already gathered for the failing record are dropped with rec.
Read ReadAll(std::string_view data) {
  Read out;
  CSVReader r(data);
  for (;;) {
    std::vector<std::string> rec;
    // Next hands over one field at a time as a view, which is copied into rec so that the record
    // owns its text.
    auto status = r.Next([&](std::string_view f, bool) { rec.emplace_back(f); });
    if (status == CSVReader::Status::End) return out;
    if (status == CSVReader::Status::Error) {
      out.error_line = r.error_line();
      return out;
    }
    out.records.push_back(std::move(rec));
  }
}

TEST(CSVReader, Records) {
  struct Case {
    const char* name;
    // A view carries its length, so the case with a NUL passes all 6 of its bytes where a C string
    // would end after the a.
    std::string_view in;
    Records want;
  };
  // Inside a quoted field a quote closes it only before a comma, a line end or the end of the
  // input. A doubled quote gives one quote and any other is kept as text: in "a"b""c""",d the
  // quote before b stays, the pair before c gives one, and of the last three, two give a quote and
  // the third closes the field, so the cell is a"b"c".
  const Case cases[] = {
      {"plain", "a,b,c\n", {{"a", "b", "c"}}},
      {"no line end at the end", "a,b", {{"a", "b"}}},
      {"CR LF", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"any number of fields", "a\nb,c,d\n", {{"a"}, {"b", "c", "d"}}},
      {"comma before the line end", "a,\n", {{"a", ""}}},
      {"comma at the end of the input", "a,", {{"a", ""}}},
      {"quoted field, then a comma at the end", "\"a\",", {{"a", ""}}},
      {"quoted field, then a comma and a line end", "\"a\",\nb", {{"a", ""}, {"b"}}},
      {"empty lines are no records", "\n\r\na\n\n\r\nb\n\r", {{"a"}, {"b"}}},
      {"a lone CR ends a record", "a\rb,c\n", {{"a"}, {"b", "c"}}},
      {"old Mac line ends", "a,b\rc,d\r\re\r", {{"a", "b"}, {"c", "d"}, {"e"}}},
      {"CR before CR LF", "a\r\r\nb", {{"a"}, {"b"}}},
      {"CR at the end of the input", "a\r", {{"a"}}},
      {"leading and trailing spaces kept", " a , \"b\" \n", {{" a ", " \"b\" "}}},
      {"quote inside an unquoted field", "a\"b,c\"\n", {{"a\"b", "c\""}}},
      {"doubled quote", "\"a\"\"b\"\n", {{"a\"b"}}},
      {"lone quote inside a quoted field", "\"a\"b\",c\n", {{"a\"b", "c"}}},
      {"lone and doubled quotes", "\"a\"b\"\"c\"\"\",d", {{"a\"b\"c\"", "d"}}},
      {"two unescaped fields in one record", "\"x\"\"1\",\"y\"\"2\"\n", {{"x\"1", "y\"2"}}},
      {"line break inside quotes", "\"a\nb\",c\n", {{"a\nb", "c"}}},
      {"CR LF inside quotes kept", "\"a\r\nb\"\r\nc", {{"a\r\nb"}, {"c"}}},
      {"lone CR inside quotes kept", "\"a\rb\"\rc", {{"a\rb"}, {"c"}}},
      {"quote before a lone CR closes the field", "\"a\"\rb\"\n", {{"a"}, {"b\""}}},
      {"empty quoted fields", "\"\",\"\"\n", {{"", ""}}},
      {"quoted field closed by the end of the input", "\"abc\"", {{"abc"}}},
      {"quoted field closed by CR at the end of the input", "\"abc\"\r", {{"abc"}}},
      {"a lone doubled quote", "\"\"\"\"", {{"\""}}},
      {"spaces only", "   \n", {{"   "}}},
      {"NUL and invalid UTF-8 are bytes", std::string_view("a\0b,\xff\n", 6), {{std::string("a\0b", 3), "\xff"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Read got = ReadAll(c.in);
    EXPECT_EQ(got.error_line, 0);
    EXPECT_EQ(got.records, c.want);
  }
}

// Inputs without quotes, against the plainest reading: lines (CR LF, LF or a lone CR, empty
// ones passed over) split at commas. Fields of every length around the reader's eight-byte steps, and
// bytes next to the ones it looks for.
TEST(CSVReader, UnquotedAgainstPlainSplit) {
  // In ASCII the plus and minus signs sit on either side of the comma, and 0x0B is one above LF.
  // There is no quote here, so no input may end in an error. 0x0B stands in the list twice and is
  // drawn twice as often.
  const char alphabet[] = {'a', ',', '\n', '\r', '-', '+', '\x0b', '\x0a' + 1, '\x80', '\xff', '\x01', ' '};
  uint32_t seed = 12345;
  // A small generator with a fixed seed, so each run tries the same inputs. The comma steps the
  // seed first and then returns 15 of its upper bits; unsigned overflow simply wraps.
  auto next = [&] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0x7fff; };
  for (int round = 0; round < 3000; round++) {
    std::string in;
    size_t len = next() % 40;
    for (size_t i = 0; i < len; i++) in.push_back(alphabet[next() % sizeof alphabet]);
    Records want;
    size_t start = 0;
    while (start < in.size()) {
      size_t nl = in.find_first_of("\r\n", start);
      std::string line = in.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      start = nl == std::string::npos ? in.size() : nl + 1;
      // CR LF is one line end, so its LF is stepped over together with the CR.
      if (nl != std::string::npos && in[nl] == '\r' && start < in.size() && in[start] == '\n') start++;
      // Only a line of no bytes is passed over. A line holding just a comma goes on and gives two
      // empty fields.
      if (line.empty()) continue;
      std::vector<std::string> rec;
      size_t f = 0;
      for (size_t c; (c = line.find(',', f)) != std::string::npos; f = c + 1) rec.push_back(line.substr(f, c - f));
      // What follows the last comma is a field even when empty: "a," gives "a" and "".
      rec.push_back(line.substr(f));
      want.push_back(rec);
    }
    // The input may hold control bytes and invalid UTF-8, so it is printed in escaped form.
    SCOPED_TRACE(::testing::PrintToString(in));
    Read got = ReadAll(in);
    ASSERT_EQ(got.error_line, 0);
    ASSERT_EQ(got.records, want);
  }
}

// A quoted field that never closes would take every later record into one cell; it is refused
// with the line where it began.
TEST(CSVReader, QuotedFieldOpenAtTheEnd) {
  struct Case {
    const char* name;
    std::string_view in;
    int line;
  };
  const Case cases[] = {
      {"a quote alone", "\"", 1},
      {"on the second line", "a\n\"b,c\nd\ne\n", 2},
      {"after a field over two lines", "\"x\ny\",1\n\"open\n", 3},
      {"after CR LF lines", "a\r\nb\r\n\"c", 3},
      {"after lone CR lines", "a\rb\r\"c", 3},
      {"after a quoted field over lone CR lines", "\"x\ry\r\nz\",1\r\"open\r", 4},
      {"after empty lines", "\n\n\n\"c\"\"", 4},
      {"a closing quote followed by a letter", "a,\"b\"c\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadAll(c.in).error_line, c.line);
  }
}

TEST(Table, HeaderNamesAreTrimmedAndLowerCased) {
  auto t = ReadTable(" Name ,URL,USERNAME,Password,name,,\xC3\x89tat\n");
  ASSERT_TRUE(t) << t.error().Message();
  // The second "name" at index 4 does not displace the first, and the empty name at index 5 gets
  // no entry. Lower-casing reaches past ASCII, and later columns keep their real index, here 6.
  Table::Columns want{{"name", 0}, {"url", 1}, {"username", 2}, {"password", 3}, {"\xC3\xA9tat", 6}};
  EXPECT_EQ(t->cols(), want);
  EXPECT_FALSE(t->Next());
  EXPECT_TRUE(t->error().ok());
}

TEST(Table, CellsAndGet) {
  // Short and long records, blank records (passed over), doubled quotes in two cells of a
  // record.
  auto t = ReadTable(
      "a,b,note,notes\n"
      "1\n"
      " , \t,\xC2\xA0\n"  // spaces, a tab and a no-break space: blank
      ",,,\n"
      "\"x\"\"1\",\"y\"\"2\",n1,n2,extra\n"
      "\"\",\"\",\"\",\" \",\"z\"\n");
  ASSERT_TRUE(t) << t.error().Message();
  ASSERT_TRUE(t->Next());
  EXPECT_EQ(t->cells(), 1u);
  EXPECT_EQ(t->Cell(0), "1");
  EXPECT_EQ(t->Cell(1), "");             // past the end of a short record
  EXPECT_EQ(t->Get({"note", "a"}), "");  // the first name the header has decides
  // Steps over two records at once: the one of spaces, tab and no-break space, and the one of
  // commas alone.
  ASSERT_TRUE(t->Next());
  EXPECT_EQ(t->Cell(0), "x\"1");
  EXPECT_EQ(t->Cell(1), "y\"2");
  EXPECT_EQ(t->Cell(4), "extra");  // past the header: read but never asked for by name
  EXPECT_EQ(t->Get({"note", "notes"}), "n1");
  EXPECT_EQ(t->Get({"notes", "note"}), "n2");
  // A name the header lacks is passed over, and the next one is tried.
  EXPECT_EQ(t->Get({"missing", "b"}), "y\"2");
  EXPECT_EQ(t->Get({"missing"}), "");
  EXPECT_EQ(t->Column({"missing"}), -1);
  // Cell takes the -1 that Column gives for an unknown name, so a missing column reads as an empty
  // cell.
  EXPECT_EQ(t->Cell(-1), "");
  ASSERT_TRUE(t->Next());
  // The four cells under the header are blank, yet the text in the fifth is enough for the record
  // to count.
  EXPECT_EQ(t->Cell(4), "z");
  EXPECT_FALSE(t->Next());
  EXPECT_FALSE(t->Next());
  EXPECT_TRUE(t->error().ok());
}

TEST(Table, Errors) {
  struct Case {
    std::string_view in;
    int records;  // read before the failure
    std::string message;
    const Sentinel* is;
  };
  const Case cases[] = {
      {"", 0, "empty file", &ErrCSVEmpty},
      {"\n\r\n", 0, "empty file", &ErrCSVEmpty},
      {"\"a", 0, "malformed CSV at line 1", &ErrMalformedCSV},
      {"a,b\n1,2\n\"3\n4", 1, "malformed CSV at line 3", &ErrMalformedCSV},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto t = ReadTable(c.in);
    Error err;
    int records = 0;
    // A failure in the header leaves no table at all; one further down shows only after Next has
    // returned false, so error() is read after the loop.
    if (!t) {
      err = t.error();
    } else {
      while (t->Next()) records++;
      err = t->error();
      EXPECT_FALSE(t->Next());  // and stays failed
    }
    EXPECT_EQ(records, c.records);
    EXPECT_EQ(err.Message(), c.message);
    EXPECT_THAT(err, IsError(*c.is));
  }
}

TEST(Table, CSVErrKeepsOnlyTheKindOfFailure) {
  // The line number is carried over from a line error.
  EXPECT_EQ(CSVErr(MakeError<CSVLineError>(7)).Message(), "malformed CSV at line 7");
  // The wrapping text is dropped, but the empty-file kind is still found beneath it.
  EXPECT_EQ(CSVErr(Errorf("wrapped: %w", ErrCSVEmpty)).Message(), "empty file");
  Error other = CSVErr(Errorf("something else"));
  // Any other error becomes a malformed-CSV error without a line, and its own text is not passed
  // on.
  EXPECT_EQ(other.Message(), "malformed CSV");
  EXPECT_THAT(other, IsError(ErrMalformedCSV));
}

TEST(Table, HeaderOnly) {
  // The open quote comes after the header, and ReadHeader succeeds because it needs the first
  // record only. The same fault within the header makes it fail.
  auto h = ReadHeader("x,Y\n\"open");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->size(), 2u);
  EXPECT_FALSE(ReadHeader(""));
  EXPECT_FALSE(ReadHeader("\"open,header"));
}

}  // namespace
}  // namespace vn::pw::importer
