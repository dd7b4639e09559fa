// The CSV reader of the importers, and a CSV export read through it record by record.
//
// Exports are read leniently, as the applications that write them are lenient in turn:
//  - comma separated, any number of fields per record;
//  - a field is quoted only when its first character is a double quote; a quote anywhere
//    else in an unquoted field is an ordinary character, and so are leading spaces;
//  - inside a quoted field "" is one quote; a quote followed by a comma, a line end or the end
//    of the input closes the field, and any other quote is an ordinary character. Quoted
//    fields may hold commas and line breaks, which are kept exactly as written (CR LF stays
//    CR LF, a lone CR stays a lone CR);
//  - a record ends at LF, CR LF, a lone CR (the line end of old Mac exports) or the end of the
//    input; empty lines are passed over;
//  - a quoted field still open at the end of the input is an error, reported with the line
//    where the field began: reading on would swallow every later record into one cell.
//
// Fields are views of the input wherever the text stands there as it is; only fields that
// hold a doubled quote are copied (into buffers that are zeroed before they are let go).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vn::pw::importer {

// A CSV export that cannot be read.
inline const Sentinel ErrMalformedCSV{"malformed CSV"};

// A record that cannot be read, where the reader found it: "malformed CSV at line N". Answers
// to ErrMalformedCSV.
class CSVLineError final : public ErrorNode {
 public:
  explicit CSVLineError(int line) : line(line) {}
  std::string Message() const override;
  bool Matches(const Sentinel& target) const override { return &target == &ErrMalformedCSV; }
  int line;  // counted from 1
};

// The end of the input came before any record.
inline const Sentinel ErrCSVEmpty{"empty file"};

// Appends text to a buffer that holds export content, zeroing the old storage when the buffer
// has to grow.
void AppendWiped(std::string& buf, std::string_view text);

// Reads records one after another.
class CSVReader {
 public:
  explicit CSVReader(std::string_view data) : data_(data) {}
  CSVReader(CSVReader&&) noexcept = default;
  CSVReader& operator=(CSVReader&&) noexcept = default;
  CSVReader(const CSVReader&) = delete;
  CSVReader& operator=(const CSVReader&) = delete;
  ~CSVReader();

  enum class Status { Record, End, Error };

  // Reads the next record. For each field, calls field(text, copied): copied is true when the
  // text had to be unescaped into scratch storage that the next call overwrites (a doubled
  // quote), false when text is a view of the input. On Error, error_line() says where.
  template <class F>
  Status Next(F&& field);

  int error_line() const { return error_line_; }
  // The line the reader stands on (counted from 1).
  int line() const { return line_; }

 private:
  std::string_view data_;
  size_t pos_ = 0;
  int line_ = 1;
  int error_line_ = 0;
  std::string scratch_;
};

// A CSV export read record by record: the header's column names, then one record after
// another (Next). Records whose cells are all blank are passed over.
class Table {
 public:
  using Columns = std::map<std::string, int, std::less<>>;

  Table(Table&&) noexcept = default;
  Table& operator=(Table&&) noexcept = default;
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  ~Table();

  // Normalised column name (trimmed, lower case) → position in the header. Empty names are
  // not listed; a name written twice keeps its first position.
  const Columns& cols() const { return cols_; }
  // The header's names as read (not trimmed), one per column.
  const std::vector<std::string>& header() const { return header_; }
  // The position of the first of the names that the header has, or -1.
  int Column(std::initializer_list<std::string_view> names) const;

  // Moves to the next record. False at the end of the input, or when a record cannot be read;
  // error() then says why (as CSVErr gives it), and nothing read so far may be used.
  bool Next();
  const Error& error() const { return err_; }

  // Cells of the current record, untrimmed. A record may be shorter or longer than the
  // header: a cell it does not reach, or the column -1, is empty.
  size_t cells() const { return cells_.size(); }
  std::string_view Cell(int col) const;
  // The cell of the first of the names that the header has (empty when it has none).
  std::string_view Get(std::initializer_list<std::string_view> names) const { return Cell(Column(names)); }

 private:
  friend vn::Result<Table> ReadTable(std::string_view data);
  explicit Table(std::string_view data) : data_(data), reader_(data) {}

  // A cell: a range of the input, or (kOwned set in len) of owned_.
  struct Ref {
    uint32_t off;
    uint32_t len;
  };
  static constexpr uint32_t kOwned = 0x80000000u;

  std::string_view data_;
  CSVReader reader_;
  std::vector<Ref> cells_;
  std::string owned_;  // the current record's cells that held doubled quotes
  Columns cols_;
  std::vector<std::string> header_;
  Error err_;
};

// Reads the header; the records follow with Table::Next. Errors pass through CSVErr. The table
// views data, which must outlive it. Inputs of 2 GiB or more are refused as malformed.
vn::Result<Table> ReadTable(std::string_view data);

// The column map of the first record, or nothing when there is no record or it cannot be read.
std::optional<Table::Columns> ReadHeader(std::string_view data);

// The importers' form of a reading failure: "malformed CSV at line N" for a record that cannot
// be read, "empty file" (ErrCSVEmpty) when there was no record at all, and "malformed CSV"
// (ErrMalformedCSV) for anything else. Nothing else of the cause is kept.
Error CSVErr(const Error& err);

// ---- the reader's loop ------------------------------------------------------------

namespace csv_detail {

// The position of the first comma, line feed or carriage return at or after p, or n. Eight
// bytes at a time: in each, a comma becomes a zero byte after the xor, and the zero-byte test
// flags it; a byte below 0x0E (LF and CR among them) is flagged by the "less than" form of the
// same test. The lowest flagged byte is a true one (higher ones may be false), and only it is
// looked at: a tab or another control byte is passed over and the search goes on after it.
inline size_t FieldEnd(const char* base, size_t p, size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    constexpr uint64_t kComma = kOnes * ',', kBelow = kOnes * ('\r' + 1);
    while (p + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, base + p, 8);
      const uint64_t a = w ^ kComma;
      const uint64_t hit = (((a - kOnes) & ~a) | ((w - kBelow) & ~w)) & kHigh;
      if (hit == 0) {
        p += 8;
        continue;
      }
      p += static_cast<size_t>(std::countr_zero(hit) >> 3);
      if (base[p] == ',' || base[p] == '\n' || base[p] == '\r') return p;
      p++;
    }
  }
  while (p < n && base[p] != ',' && base[p] != '\n' && base[p] != '\r') p++;
  return p;
}

// The line ends in base[from, to): every LF, and every CR that no LF follows (CR LF counts
// once). base[to] is a quote or the end of the input, so a CR just before `to` is a line end.
inline int CountLines(const char* base, size_t from, size_t to) {
  int count = 0;
  for (const char* p = base + from; p < base + to; p++) {
    p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(base + to - p)));
    if (p == nullptr) break;
    count++;
  }
  for (const char* p = base + from; p < base + to; p++) {
    p = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(base + to - p)));
    if (p == nullptr) break;
    if (p + 1 == base + to || p[1] != '\n') count++;
  }
  return count;
}

// Past the line end at p (LF, CR LF or a lone CR).
inline size_t SkipLineEnd(const char* base, size_t p, size_t n) {
  if (base[p] == '\r' && p + 1 < n && base[p + 1] == '\n') return p + 2;
  return p + 1;
}

}  // namespace csv_detail

template <class F>
CSVReader::Status CSVReader::Next(F&& field) {
  const char* const base = data_.data();
  const size_t n = data_.size();
  size_t p = pos_;
  // Empty lines are no records.
  while (p < n && (base[p] == '\n' || base[p] == '\r')) {
    p = csv_detail::SkipLineEnd(base, p, n);
    line_++;
  }
  if (p == n) {
    pos_ = n;
    return Status::End;
  }
  for (;;) {
    if (p == n || base[p] != '"') {
      // Unquoted: up to the next comma or line end.
      size_t start = p;
      p = csv_detail::FieldEnd(base, p, n);
      size_t end = p;
      if (p < n && base[p] == ',') {
        field(std::string_view(base + start, end - start), false);
        p++;
        continue;  // a comma at the very end gives one more, empty, field
      }
      // A line end or the end of the input.
      field(std::string_view(base + start, end - start), false);
      if (p < n) {
        p = csv_detail::SkipLineEnd(base, p, n);
        line_++;
      }
      pos_ = p;
      return Status::Record;
    }
    // Quoted. The text is a view of the input until a doubled quote turns up; from then on it
    // is collected in scratch_, one run of the input at a time.
    const int start_line = line_;
    const size_t start = ++p;
    size_t run = start;
    bool copied = false;
    for (;;) {
      const void* q = p < n ? memchr(base + p, '"', n - p) : nullptr;
      if (q == nullptr) {
        line_ += csv_detail::CountLines(base, p, n);
        p = n;
        error_line_ = start_line;
        pos_ = n;
        return Status::Error;
      }
      const size_t qi = static_cast<size_t>(static_cast<const char*>(q) - base);
      line_ += csv_detail::CountLines(base, p, qi);
      p = qi;
      const size_t after = qi + 1;
      if (after < n && base[after] == '"') {
        if (!copied) scratch_.clear();
        copied = true;
        AppendWiped(scratch_, std::string_view(base + run, after - run));  // the run and one quote
        p = run = after + 1;
        continue;
      }
      // A quote followed by a comma, a line end or the end of the input closes the field;
      // any other is an ordinary character.
      const bool closes = after == n || base[after] == ',' || base[after] == '\n' || base[after] == '\r';
      if (!closes) {
        p = after;
        continue;
      }
      if (copied) {
        AppendWiped(scratch_, std::string_view(base + run, qi - run));
        field(std::string_view(scratch_), true);
      } else {
        field(std::string_view(base + start, qi - start), false);
      }
      p = after;
      break;
    }
    if (p < n && base[p] == ',') {
      p++;
      continue;  // the next field (empty when the input ends here)
    }
    if (p < n) {
      p = csv_detail::SkipLineEnd(base, p, n);
      line_++;
    }
    pos_ = p;
    return Status::Record;
  }
}

}  // namespace vn::pw::importer
