// The binary form: "bplist00", the objects, a table of their offsets and a 32-byte trailer.
// Objects refer to each other by index; a writer may share one object between references.
#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>

#include "safaribm/plist.h"

namespace vn::plist {

namespace {

constexpr size_t kHeader = 8;
constexpr size_t kTrailer = 32;

uint64_t BigEndian(const uint8_t* p, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; i++) v = (v << 8) | p[i];
  return v;
}

class BinaryReader {
 public:
  BinaryReader(std::string_view in, const Limits& lim)
      : d_(reinterpret_cast<const uint8_t*>(in.data())), n_(in.size()), lim_(lim) {
    max_values_ = std::min<uint64_t>(lim.max_values, n_ + 1024);
    max_decoded_ = std::min<uint64_t>(lim.max_decoded, 16 * static_cast<uint64_t>(n_) + (1 << 20));
  }

  Result<Value> Run() {
    if (n_ > lim_.max_input) return Unexpected(Errorf("%w: binary: %d bytes", ErrLimit, n_));
    if (n_ < kHeader + 1 + 1 + kTrailer || std::memcmp(d_, "bplist00", 8) != 0)
      return Bad("no header or too short");
    const uint8_t* t = d_ + n_ - kTrailer;
    off_size_ = t[6];
    ref_size_ = t[7];
    num_ = BigEndian(t + 8, 8);
    top_ = BigEndian(t + 16, 8);
    uint64_t table = BigEndian(t + 24, 8);
    if (off_size_ < 1 || off_size_ > 8 || ref_size_ < 1 || ref_size_ > 8) return Bad("bad trailer sizes");
    if (num_ == 0 || top_ >= num_) return Bad("bad object count");
    if (table < kHeader + 1 || table > n_ - kTrailer) return Bad("offset table out of range");
    if (num_ > (n_ - kTrailer - table) / off_size_) return Bad("offset table too short");
    table_ = static_cast<size_t>(table);
    Value root;
    if (!Object(top_, 0, &root)) return Unexpected(err_);
    return root;
  }

 private:
  std::unexpected<Error> Bad(const char* what) { return Unexpected(Errorf("%w: binary: %s", ErrMalformed, what)); }

  bool Fail(const Sentinel& s, const char* what) {
    err_ = Errorf("%w: binary: %s", s, what);
    return false;
  }

  // Reads a length: the marker's low nibble, or an integer object after it when that is 15.
  bool Length(size_t* pos, uint8_t low, uint64_t* count) {
    if (low != 0x0F) {
      *count = low;
      return true;
    }
    if (*pos >= table_) return Fail(ErrMalformed, "length out of range");
    uint8_t m = d_[*pos];
    if ((m & 0xF0) != 0x10 || (m & 0x0F) > 3) return Fail(ErrMalformed, "bad length marker");
    int width = 1 << (m & 0x0F);
    if (table_ - *pos - 1 < static_cast<size_t>(width)) return Fail(ErrMalformed, "length out of range");
    *count = BigEndian(d_ + *pos + 1, width);
    *pos += 1 + width;
    return true;
  }

  // Whether `count` items of `size` bytes fit between pos and the offset table.
  bool Fits(size_t pos, uint64_t count, uint64_t size) const {
    return pos <= table_ && count <= (table_ - pos) / size;
  }

  bool Charge(uint64_t bytes) {
    decoded_ += bytes;
    if (decoded_ > max_decoded_) return Fail(ErrLimit, "decoded data too large");
    return true;
  }

  bool Object(uint64_t ref, int depth, Value* out) {
    if (depth > lim_.max_depth) return Fail(ErrLimit, "nested too deeply");
    if (++values_ > max_values_) return Fail(ErrLimit, "too many values");
    if (ref >= num_) return Fail(ErrMalformed, "object reference out of range");
    uint64_t off = BigEndian(d_ + table_ + ref * off_size_, off_size_);
    if (off < kHeader || off >= table_) return Fail(ErrMalformed, "object offset out of range");
    size_t pos = static_cast<size_t>(off);
    uint8_t marker = d_[pos++];
    uint8_t low = marker & 0x0F;
    switch (marker >> 4) {
      case 0x0:
        if (low == 0x8 || low == 0x9) {
          *out = Value(low == 0x9);
          return true;
        }
        return Fail(ErrMalformed, "unsupported simple object");
      case 0x1: {
        if (low > 4) return Fail(ErrMalformed, "bad integer size");
        size_t width = size_t{1} << low;
        if (!Fits(pos, width, 1)) return Fail(ErrMalformed, "integer out of range");
        if (width == 16) {
          if (BigEndian(d_ + pos, 8) != 0) return Fail(ErrMalformed, "integer beyond 64 bits");
          *out = Value(Integer{BigEndian(d_ + pos + 8, 8), true});
        } else {
          *out = Value(Integer{BigEndian(d_ + pos, static_cast<int>(width)), false});
        }
        return true;
      }
      case 0x2: {
        if (low == 2 && Fits(pos, 4, 1)) {
          uint32_t bits = static_cast<uint32_t>(BigEndian(d_ + pos, 4));
          *out = Value(Real{static_cast<double>(std::bit_cast<float>(bits)), true});
          return true;
        }
        if (low == 3 && Fits(pos, 8, 1)) {
          *out = Value(Real{std::bit_cast<double>(BigEndian(d_ + pos, 8)), false});
          return true;
        }
        return Fail(ErrMalformed, "bad real");
      }
      case 0x3:
        if (low != 3 || !Fits(pos, 8, 1)) return Fail(ErrMalformed, "bad date");
        *out = Value(Date{std::bit_cast<double>(BigEndian(d_ + pos, 8))});
        return true;
      case 0x4: {
        uint64_t len;
        if (!Length(&pos, low, &len)) return false;
        if (!Fits(pos, len, 1)) return Fail(ErrMalformed, "data out of range");
        if (!Charge(len)) return false;
        *out = Value(Data(d_ + pos, d_ + pos + len));
        return true;
      }
      case 0x5: {
        uint64_t len;
        if (!Length(&pos, low, &len)) return false;
        if (!Fits(pos, len, 1)) return Fail(ErrMalformed, "string out of range");
        if (!Charge(len)) return false;
        *out = Value(Narrow(d_ + pos, static_cast<size_t>(len)));
        return true;
      }
      case 0x6: {
        uint64_t len;
        if (!Length(&pos, low, &len)) return false;
        if (!Fits(pos, len, 2)) return Fail(ErrMalformed, "string out of range");
        if (!Charge(len * 3)) return false;
        std::u16string units(static_cast<size_t>(len), u'\0');
        for (size_t i = 0; i < len; i++)
          units[i] = static_cast<char16_t>((d_[pos + 2 * i] << 8) | d_[pos + 2 * i + 1]);
        *out = Value(Str{Utf16ToUtf8(units.data(), units.size()), StrForm::Utf16});
        return true;
      }
      case 0x8: {
        size_t width = size_t{low} + 1;
        if (!Fits(pos, width, 1)) return Fail(ErrMalformed, "uid out of range");
        if (width > 8 && BigEndian(d_ + pos, static_cast<int>(width - 8)) != 0)
          return Fail(ErrMalformed, "uid beyond 64 bits");
        size_t skip = width > 8 ? width - 8 : 0;
        *out = Value(Uid{BigEndian(d_ + pos + skip, static_cast<int>(width - skip))});
        return true;
      }
      case 0xA: {
        uint64_t count;
        if (!Length(&pos, low, &count)) return false;
        if (!Fits(pos, count, ref_size_)) return Fail(ErrMalformed, "array out of range");
        auto arr = std::make_shared<Array>();
        arr->reserve(std::min<uint64_t>(count, max_values_ - values_ + 1));
        for (uint64_t i = 0; i < count; i++) {
          Value v;
          if (!Object(BigEndian(d_ + pos + i * ref_size_, ref_size_), depth + 1, &v)) return false;
          arr->push_back(std::move(v));
        }
        *out = Value(std::move(arr));
        return true;
      }
      case 0xD: {
        uint64_t count;
        if (!Length(&pos, low, &count)) return false;
        if (!Fits(pos, count, 2 * static_cast<uint64_t>(ref_size_))) return Fail(ErrMalformed, "dictionary out of range");
        auto dict = std::make_shared<Dict>();
        dict->entries.reserve(std::min<uint64_t>(count, max_values_ - values_ + 1));
        size_t vals = pos + static_cast<size_t>(count) * ref_size_;
        for (uint64_t i = 0; i < count; i++) {
          Value k;
          if (!Object(BigEndian(d_ + pos + i * ref_size_, ref_size_), depth + 1, &k)) return false;
          if (k.type() != Type::String) return Fail(ErrMalformed, "dictionary key is not a string");
          dict->entries.push_back(Dict::Entry{std::move(*const_cast<Str*>(k.AsStr())), Value()});
        }
        for (uint64_t i = 0; i < count; i++) {
          if (!Object(BigEndian(d_ + vals + i * ref_size_, ref_size_), depth + 1, &dict->entries[i].value))
            return false;
        }
        *out = Value(std::move(dict));
        return true;
      }
      default:
        return Fail(ErrMalformed, "unsupported object type");
    }
  }

  static Str Narrow(const uint8_t* p, size_t n) {
    Str s{std::string(reinterpret_cast<const char*>(p), n), StrForm::Narrow};
    if (std::all_of(p, p + n, [](uint8_t c) { return c < 0x80; })) return s;
    // Bytes above 0x7F in a single-byte string: read them as Latin-1.
    s.text.clear();
    for (size_t i = 0; i < n; i++) {
      if (p[i] < 0x80) {
        s.text += static_cast<char>(p[i]);
      } else {
        s.text += static_cast<char>(0xC0 | (p[i] >> 6));
        s.text += static_cast<char>(0x80 | (p[i] & 0x3F));
      }
    }
    return s;
  }

  const uint8_t* d_;
  size_t n_;
  const Limits& lim_;
  int off_size_ = 0, ref_size_ = 0;
  uint64_t num_ = 0, top_ = 0;
  size_t table_ = 0;
  uint64_t values_ = 0, decoded_ = 0, max_values_ = 0, max_decoded_ = 0;
  Error err_;
};

// ---- writer ---------------------------------------------------------------

void PutBE(std::string& out, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; i--) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

int SizeFor(uint64_t v) {
  if (v < (uint64_t{1} << 8)) return 1;
  if (v < (uint64_t{1} << 16)) return 2;
  if (v < (uint64_t{1} << 32)) return 4;
  return 8;
}

void PutMarkerLen(std::string& out, uint8_t kind, uint64_t count) {
  if (count < 15) {
    out += static_cast<char>(kind << 4 | count);
    return;
  }
  out += static_cast<char>(kind << 4 | 0x0F);
  int w = SizeFor(count);
  out += static_cast<char>(0x10 | std::countr_zero(static_cast<unsigned>(w)));
  PutBE(out, count, w);
}

void EncodeString(std::string& out, const Str& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.text.data());
  size_t n = s.text.size();
  if (s.form != StrForm::Utf16) {
    bool ascii = std::all_of(p, p + n, [](unsigned char c) { return c < 0x80; });
    if (ascii) {
      PutMarkerLen(out, 0x5, n);
      out += s.text;
      return;
    }
    if (s.form == StrForm::Narrow) {
      std::u16string u = Utf8ToUtf16(s.text);
      if (std::all_of(u.begin(), u.end(), [](char16_t c) { return c <= 0xFF; })) {
        PutMarkerLen(out, 0x5, u.size());
        for (char16_t c : u) out += static_cast<char>(c);
        return;
      }
    }
  }
  std::u16string u = Utf8ToUtf16(s.text);
  PutMarkerLen(out, 0x6, u.size());
  for (char16_t c : u) {
    out += static_cast<char>(c >> 8);
    out += static_cast<char>(c & 0xFF);
  }
}

class BinaryWriter {
 public:
  explicit BinaryWriter(const EncodeOptions& o) : opts_(o) {}

  Result<std::string> Run(const Value& root) {
    Error e = Flatten(root, 0, nullptr);
    if (e) return Unexpected(e);
    uint64_t num = objs_.size();
    int ref = SizeFor(num);
    std::string out = "bplist00";
    std::vector<uint64_t> offsets(num);
    for (uint64_t i = 0; i < num; i++) {
      offsets[i] = out.size();
      const Obj& o = objs_[i];
      if (o.scalar) {
        out += *o.scalar;
        continue;
      }
      PutMarkerLen(out, o.kind, o.count);
      uint64_t n = o.kind == 0xD ? 2 * o.count : o.count;
      for (uint64_t k = 0; k < n; k++) PutBE(out, refs_[o.start + k], ref);
    }
    uint64_t table = out.size();
    int off = SizeFor(table);
    out.reserve(out.size() + num * off + kTrailer);
    for (uint64_t o : offsets) PutBE(out, o, off);
    out.append(6, '\0');
    out += static_cast<char>(off);
    out += static_cast<char>(ref);
    PutBE(out, num, 8);
    PutBE(out, 0, 8);
    PutBE(out, table, 8);
    return out;
  }

 private:
  struct Obj {
    const std::string* scalar = nullptr;  // encoded bytes of a scalar
    uint8_t kind = 0;                     // 0xA array or 0xD dictionary
    uint64_t start = 0, count = 0;        // children in refs_
  };

  uint64_t Scalar(std::string enc) {
    auto [it, fresh] = uniq_.try_emplace(std::move(enc), objs_.size());
    if (fresh) objs_.push_back(Obj{&it->first});
    return it->second;
  }

  Error Flatten(const Value& v, int depth, uint64_t* id) {
    if (depth > opts_.max_depth) return Errorf("%w: nested too deeply", ErrLimit);
    std::string enc;
    switch (v.type()) {
      case Type::None:
        return Errorf("%w: missing value", ErrUnencodable);
      case Type::Bool:
        enc += static_cast<char>(*v.AsBool() ? 0x09 : 0x08);
        break;
      case Type::Integer: {
        const Integer& i = *v.AsInteger();
        if (i.is_unsigned) {
          enc += static_cast<char>(0x14);
          PutBE(enc, 0, 8);
          PutBE(enc, i.bits, 8);
        } else if (i.Signed() < 0) {
          enc += static_cast<char>(0x13);
          PutBE(enc, i.bits, 8);
        } else {
          int w = SizeFor(i.bits);
          enc += static_cast<char>(0x10 | std::countr_zero(static_cast<unsigned>(w)));
          PutBE(enc, i.bits, w);
        }
        break;
      }
      case Type::Real: {
        const Real& r = *v.AsReal();
        if (r.single) {
          enc += static_cast<char>(0x22);
          PutBE(enc, std::bit_cast<uint32_t>(static_cast<float>(r.value)), 4);
        } else {
          enc += static_cast<char>(0x23);
          PutBE(enc, std::bit_cast<uint64_t>(r.value), 8);
        }
        break;
      }
      case Type::Date:
        enc += static_cast<char>(0x33);
        PutBE(enc, std::bit_cast<uint64_t>(v.AsDate()->since2001), 8);
        break;
      case Type::Data: {
        const Data& d = *v.AsData();
        PutMarkerLen(enc, 0x4, d.size());
        enc.append(reinterpret_cast<const char*>(d.data()), d.size());
        break;
      }
      case Type::String:
        EncodeString(enc, *v.AsStr());
        break;
      case Type::Uid: {
        uint64_t u = v.AsUid()->value;
        int w = SizeFor(u);
        enc += static_cast<char>(0x80 | (w - 1));
        PutBE(enc, u, w);
        break;
      }
      case Type::Array: {
        const Array& a = *v.AsArray();
        uint64_t self = objs_.size();
        objs_.push_back(Obj{nullptr, 0xA});
        std::vector<uint64_t> kids(a.size());
        for (size_t i = 0; i < a.size(); i++) VN_CHECK(Flatten(a[i], depth + 1, &kids[i]));
        objs_[self].start = refs_.size();
        objs_[self].count = kids.size();
        refs_.insert(refs_.end(), kids.begin(), kids.end());
        if (id) *id = self;
        return Error();
      }
      case Type::Dict: {
        const Dict& d = *v.AsDict();
        uint64_t self = objs_.size();
        objs_.push_back(Obj{nullptr, 0xD});
        std::vector<uint64_t> kids(2 * d.size());
        for (size_t i = 0; i < d.size(); i++) {
          std::string k;
          EncodeString(k, d.entries[i].key);
          kids[i] = Scalar(std::move(k));
        }
        for (size_t i = 0; i < d.size(); i++) VN_CHECK(Flatten(d.entries[i].value, depth + 1, &kids[d.size() + i]));
        objs_[self].start = refs_.size();
        objs_[self].count = d.size();
        refs_.insert(refs_.end(), kids.begin(), kids.end());
        if (id) *id = self;
        return Error();
      }
    }
    uint64_t s = Scalar(std::move(enc));
    if (id) *id = s;
    return Error();
  }

  const EncodeOptions& opts_;
  std::vector<Obj> objs_;
  std::vector<uint64_t> refs_;
  std::unordered_map<std::string, uint64_t> uniq_;
};

}  // namespace

Result<Value> DecodeBinary(std::string_view input, const Limits& limits) {
  return BinaryReader(input, limits).Run();
}

Result<std::string> EncodeBinary(const Value& root, const EncodeOptions& opts) {
  return BinaryWriter(opts).Run(root);
}

}  // namespace vn::plist
