#include "pw/importer/csv.h"

#include <algorithm>

#include "base/crypto.h"
#include "pw/model/text.h"

namespace vn::pw::importer {

std::string CSVLineError::Message() const { return Sprintf("malformed CSV at line %d", line); }

void AppendWiped(std::string& buf, std::string_view text) {
  if (buf.size() + text.size() > buf.capacity()) {
    std::string bigger;
    bigger.reserve(std::max(buf.capacity() * 2, buf.size() + text.size()));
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

std::string_view Table::Cell(size_t row, int col) const {
  if (col < 0) return {};
  size_t first = row_start_[row];
  if (static_cast<size_t>(col) >= row_start_[row + 1] - first) return {};
  const Ref& r = refs_[first + static_cast<size_t>(col)];
  if (r.len & kOwned) return std::string_view(owned_.data() + r.off, r.len & ~kOwned);
  return std::string_view(data_.data() + r.off, r.len);
}

namespace {

std::map<std::string, int, std::less<>> HeaderMap(const std::vector<std::string>& names) {
  std::map<std::string, int, std::less<>> cols;
  for (size_t i = 0; i < names.size(); i++) {
    std::string name = model::ToLower(model::TrimSpace(names[i]));
    if (!name.empty()) cols.emplace(std::move(name), static_cast<int>(i));  // the first one stays
  }
  return cols;
}

CSVReader::Status FirstRecord(CSVReader& r, std::vector<std::string>& names) {
  return r.Next([&](std::string_view f, bool) { names.emplace_back(f); });
}

}  // namespace

std::optional<std::map<std::string, int, std::less<>>> ReadHeader(std::string_view data) {
  CSVReader r(data);
  std::vector<std::string> names;
  if (FirstRecord(r, names) != CSVReader::Status::Record) return std::nullopt;
  return HeaderMap(names);
}

vn::Result<Table> ReadTable(std::string_view data) {
  if (data.size() >= Table::kOwned) return Unexpected(CSVErr(ErrMalformedCSV));
  Table t;
  t.data_ = data;
  CSVReader r(data);
  {
    std::vector<std::string> names;
    switch (FirstRecord(r, names)) {
      case CSVReader::Status::End:
        return Unexpected(CSVErr(ErrCSVEmpty));
      case CSVReader::Status::Error:
        return Unexpected(CSVErr(MakeError<CSVLineError>(r.error_line())));
      case CSVReader::Status::Record:
        t.cols_ = HeaderMap(names);
        break;
    }
  }
  t.row_start_.push_back(0);
  const char* base = data.data();
  for (;;) {
    const size_t first = t.refs_.size();
    const size_t owned_mark = t.owned_.size();
    bool blank = true;
    auto status = r.Next([&](std::string_view f, bool copied) {
      if (blank && !model::TrimSpace(f).empty()) blank = false;
      if (copied) {
        t.refs_.push_back({static_cast<uint32_t>(t.owned_.size()), static_cast<uint32_t>(f.size()) | Table::kOwned});
        AppendWiped(t.owned_, f);
      } else {
        t.refs_.push_back({static_cast<uint32_t>(f.data() - base), static_cast<uint32_t>(f.size())});
      }
    });
    if (status == CSVReader::Status::End) break;
    if (status == CSVReader::Status::Error) return Unexpected(CSVErr(MakeError<CSVLineError>(r.error_line())));
    if (blank) {
      // A record of blank cells is no record at all.
      t.refs_.resize(first);
      crypto::SecureZero(t.owned_.data() + owned_mark, t.owned_.size() - owned_mark);
      t.owned_.resize(owned_mark);
      continue;
    }
    t.row_start_.push_back(static_cast<uint32_t>(t.refs_.size()));
  }
  return t;
}

Error CSVErr(const Error& err) {
  if (const auto* line = As<CSVLineError>(err)) return MakeError<CSVLineError>(line->line);
  if (Is(err, ErrCSVEmpty)) return ErrCSVEmpty;
  return ErrMalformedCSV;
}

}  // namespace vn::pw::importer
