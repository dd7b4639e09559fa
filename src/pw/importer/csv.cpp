/*
 * Turns CSV text into a header map and a stream of records whose cells are fetched by column
 * position. ReadTable takes the first record as the header, and Table::Next then moves the same
 * reader on from there. A cell is stored as an offset and length into the input or into owned_,
 * which holds the unescaped text of the current record only, so a view of such a cell ends with
 * the next step. Failures leave in the forms of CSVErr.
 */
#include "pw/importer/csv.h"

#include <algorithm>

#include "base/crypto/crypto.h"
#include "pw/model/text.h"

namespace vn::pw::importer {

std::string CSVLineError::Message() const { return Sprintf("malformed CSV at line %d", line); }

void AppendWiped(std::string& buf, std::string_view text) {
  if (buf.size() + text.size() > buf.capacity()) {
    std::string bigger;
    bigger.reserve(std::max(buf.capacity() * 2, buf.size() + text.size()));
    // Copied by hand because a string that grows by itself frees its old block with the content
    // still in it. text must not point into buf, whose old bytes are zeroed before the append.
    bigger = buf;
    crypto::SecureZero(buf.data(), buf.size());
    buf.swap(bigger);
  }
  buf.append(text);
}

CSVReader::~CSVReader() { crypto::SecureZero(scratch_.data(), scratch_.size()); }

Table::~Table() { crypto::SecureZero(owned_.data(), owned_.size()); }

int Table::Column(std::initializer_list<std::string_view> names) const {
  for (std::string_view name : names) {
    if (auto it = cols_.find(name); it != cols_.end()) return it->second;
  }
  return -1;
}

std::string_view Table::Cell(int col) const {
  if (col < 0 || static_cast<size_t>(col) >= cells_.size()) return {};
  const Ref& r = cells_[static_cast<size_t>(col)];
  // The top bit of len is only the flag, so it is masked off to get the length.
  if (r.len & kOwned) return std::string_view(owned_.data() + r.off, r.len & ~kOwned);
  return std::string_view(data_.data() + r.off, r.len);
}

bool Table::Next() {
  if (err_) return false;
  const char* base = data_.data();
  for (;;) {
    cells_.clear();
    // clear() alone would leave the previous record's bytes in the buffer.
    crypto::SecureZero(owned_.data(), owned_.size());
    owned_.clear();
    bool blank = true;
    auto status = reader_.Next([&](std::string_view f, bool copied) {
      if (blank && !model::TrimSpace(f).empty()) blank = false;
      if (copied) {
        // The offset is taken before the append, so it marks where this cell will start. An offset
        // also stays valid when owned_ moves as it grows.
        cells_.push_back({static_cast<uint32_t>(owned_.size()), static_cast<uint32_t>(f.size()) | kOwned});
        AppendWiped(owned_, f);
      } else {
        cells_.push_back({static_cast<uint32_t>(f.data() - base), static_cast<uint32_t>(f.size())});
      }
    });
    switch (status) {
      case CSVReader::Status::End:
        cells_.clear();
        return false;
      case CSVReader::Status::Error:
        cells_.clear();
        err_ = CSVErr(MakeError<CSVLineError>(reader_.error_line()));
        return false;
      case CSVReader::Status::Record:
        if (!blank) return true;  // a record of blank cells is no record at all
        break;
    }
  }
}

namespace {

Table::Columns HeaderMap(const std::vector<std::string>& names) {
  Table::Columns cols;
  for (size_t i = 0; i < names.size(); i++) {
    std::string name = model::ToLower(model::TrimSpace(names[i]));
    // i counts unnamed columns too, so positions match the cells: "name,,url" puts url at 2.
    if (!name.empty()) cols.emplace(std::move(name), static_cast<int>(i));  // the first one stays
  }
  return cols;
}

CSVReader::Status FirstRecord(CSVReader& r, std::vector<std::string>& names) {
  return r.Next([&](std::string_view f, bool) { names.emplace_back(f); });
}

}  // namespace

std::optional<Table::Columns> ReadHeader(std::string_view data) {
  CSVReader r(data);
  std::vector<std::string> names;
  if (FirstRecord(r, names) != CSVReader::Status::Record) return std::nullopt;
  return HeaderMap(names);
}

vn::Result<Table> ReadTable(std::string_view data) {
  // Offsets and lengths must fit in the 31 bits below the flag.
  if (data.size() >= Table::kOwned) return Unexpected(CSVErr(ErrMalformedCSV));
  Table t(data);
  std::vector<std::string> names;
  switch (FirstRecord(t.reader_, names)) {
    case CSVReader::Status::End:
      return Unexpected(CSVErr(ErrCSVEmpty));
    case CSVReader::Status::Error:
      return Unexpected(CSVErr(MakeError<CSVLineError>(t.reader_.error_line())));
    case CSVReader::Status::Record:
      break;
  }
  t.cols_ = HeaderMap(names);
  t.header_ = std::move(names);
  return t;
}

Error CSVErr(const Error& err) {
  if (const auto* line = As<CSVLineError>(err)) return MakeError<CSVLineError>(line->line);
  if (Is(err, ErrCSVEmpty)) return ErrCSVEmpty;
  return ErrMalformedCSV;
}

}  // namespace vn::pw::importer
