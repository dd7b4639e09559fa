// The binary form: "bplist00", the objects, a table of their offsets and a 32-byte trailer.
// Objects refer to each other by index; a writer may share one object between references.
#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

#include "safaribm/plist.h"

namespace vn::plist {

namespace {

// Length of the "bplist00" magic; the first object can start no earlier than this offset.
constexpr size_t kHeader = 8;
constexpr size_t kTrailer = 32;

// `width` (1 to 8) bytes at p, big-endian. Every number read lies before the input's last 8
// bytes end (the offset table and the 32-byte trailer come last), so 8 bytes are loaded at once.
inline uint64_t BigEndian(const uint8_t* p, int width) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  // The wanted bytes end up at the top of the swapped word and are shifted down: for width 2 and
  // bytes 01 2C the shift is 48 and the result 0x012C, 300. A width of 0 would shift by 64, which
  // is undefined, so callers must keep it at 1 or more.
  return __builtin_bswap64(v) >> (64 - 8 * width);
}

// Whether the n bytes at p are ASCII, read eight at a time.
bool Ascii(const uint8_t* p, size_t n) {
  // All bytes are ORed together and the high bits tested once at the end, so there is no branch
  // per byte. The tail bytes land in the lowest byte, which the mask covers too. Zero bytes count
  // as ASCII.
  uint64_t any = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    any |= w;
  }
  for (; i < n; i++) any |= p[i];
  return (any & 0x8080808080808080ull) == 0;
}

// A single-byte string's text: ASCII as it is, bytes above 0x7F read as Latin-1.
Str NarrowStr(const uint8_t* p, size_t n) {
  Str s{std::string(reinterpret_cast<const char*>(p), n), StrForm::Narrow};
  if (Ascii(p, n)) return s;
  s.text.clear();
  for (size_t i = 0; i < n; i++) {
    if (p[i] < 0x80) {
      s.text += static_cast<char>(p[i]);
    } else {
      // Latin-1 codes equal the first 256 code points, so two UTF-8 bytes are enough: 0xE9 gives
      // 0xC3 (0xC0 with the top two bits, 3) and 0xA9 (0x80 with the low six, 0x29).
      s.text += static_cast<char>(0xC0 | (p[i] >> 6));
      s.text += static_cast<char>(0x80 | (p[i] & 0x3F));
    }
  }
  return s;
}

// A string of `n` big-endian UTF-16 units as (generalised) UTF-8.
std::string WideText(const uint8_t* p, size_t n) {
  std::u16string units(n, u'\0');
  // Units are put together byte by byte, so p needs no alignment. The caller must have checked
  // that 2 * n bytes are there.
  for (size_t i = 0; i < n; i++) units[i] = static_cast<char16_t>((p[2 * i] << 8) | p[2 * i + 1]);
  return Utf16ToUtf8(units.data(), units.size());
}

// Meant for one pass over one input: ReadTrailer first, since Object depends on the sizes and
// table position it sets, then Object recursing from the top. The first failure is kept in err_
// and false is passed up through each level. Input and limits are borrowed, so both must outlive
// the reader.
class BinaryReader {
 public:
  BinaryReader(std::string_view in, const Limits& lim)
      : d_(reinterpret_cast<const uint8_t*>(in.data())), n_(in.size()), lim_(lim) {
    // Objects can be shared, so a small file can describe a huge tree. The caller's limits are
    // therefore tightened to the input's size: for 1000 bytes, at most 2024 values and 16000 +
    // 1048576 decoded bytes.
    max_values_ = std::min<uint64_t>(lim.max_values, n_ + 1024);
    max_decoded_ = std::min<uint64_t>(lim.max_decoded, 16 * static_cast<uint64_t>(n_) + (1 << 20));
  }

  Result<Value> Run() {
    if (!ReadTrailer()) return Unexpected(err_);
    // The tree is built in a local, so after a failure the part already decoded is dropped and the
    // caller gets the error alone.
    Value root;
    if (!Object(top_, 0, &root)) return Unexpected(err_);
    return root;
  }

  // Checks what Run checks, building nothing.
  Error Check() {
    if (!ReadTrailer()) return err_;
    if (!Object(top_, 0, nullptr)) return err_;
    return Error();
  }

  // Checks the size, the header and the trailer, and takes the trailer's fields.
  bool ReadTrailer() {
    // The size limit comes before the header test, so an oversized input gives ErrLimit whatever
    // it contains.
    if (n_ > lim_.max_input) {
      err_ = Errorf("%w: binary: %d bytes", ErrLimit, n_);
      return false;
    }
    // The smallest possible file is 42 bytes: header, a one-byte object, a one-byte offset table
    // and the trailer. This also makes the subtraction of kTrailer below unable to wrap.
    if (n_ < kHeader + 1 + 1 + kTrailer || std::memcmp(d_, "bplist00", 8) != 0)
      return Fail(ErrMalformed, "no header or too short");
    const uint8_t* t = d_ + n_ - kTrailer;
    // The trailer's first six bytes are not looked at. After them come two one-byte widths and
    // three 8-byte numbers: object count, top object and table position.
    off_size_ = t[6];
    ref_size_ = t[7];
    num_ = BigEndian(t + 8, 8);
    top_ = BigEndian(t + 16, 8);
    uint64_t table = BigEndian(t + 24, 8);
    if (off_size_ < 1 || off_size_ > 8 || ref_size_ < 1 || ref_size_ > 8)
      return Fail(ErrMalformed, "bad trailer sizes");
    // At least one object is required, and top_ is an index, so it must be below the count.
    if (num_ == 0 || top_ >= num_) return Fail(ErrMalformed, "bad object count");
    if (table < kHeader + 1 || table > n_ - kTrailer) return Fail(ErrMalformed, "offset table out of range");
    // Dividing the room by the entry size avoids the overflow that num_ * off_size_ could have
    // with a huge count. Once this holds, the table entry of a reference below num_ lies before
    // the trailer.
    if (num_ > (n_ - kTrailer - table) / off_size_) return Fail(ErrMalformed, "offset table too short");
    table_ = static_cast<size_t>(table);
    return true;
  }

  int off_size() const { return off_size_; }
  int ref_size() const { return ref_size_; }
  uint64_t num() const { return num_; }
  uint64_t top() const { return top_; }
  size_t table() const { return table_; }

  const Error& error() const { return err_; }

  // Decodes one object into `out`, or only checks it when `out` is null: the same checks, in the
  // same order, and the same limits either way.
  bool Object(uint64_t ref, int depth, Value* out) {
    return out ? ObjectOf<true>(ref, depth, out) : ObjectOf<false>(ref, depth, nullptr);
  }

 private:
  // Object, made once for decoding (`out` is never null) and once for checking (always null),
  // so that neither tests `out` as it goes.
  template <bool kDecode>
  bool ObjectOf(uint64_t ref, int depth, Value* out);

  // Returns false so that a caller can record the error and leave in one statement.
  bool Fail(const Sentinel& s, const char* what) {
    err_ = Errorf("%w: binary: %s", s, what);
    return false;
  }

  // Reads a length: the marker's low nibble, or an integer object after it when that is 15.
  bool Length(size_t* pos, uint8_t low, uint64_t* count) {
    // On entry *pos is just past the marker; on success it is at the first byte of the contents.
    // With a nibble of 15 and the bytes 11 01 2C following, count becomes 300 and *pos moves on by
    // 3.
    if (low != 0x0F) {
      *count = low;
      return true;
    }
    if (*pos >= table_) return Fail(ErrMalformed, "length out of range");
    uint8_t m = d_[*pos];
    // The length must be an integer object of 1, 2, 4 or 8 bytes; the 16-byte form is refused
    // here, although it is accepted as a value.
    if ((m & 0xF0) != 0x10 || (m & 0x0F) > 3) return Fail(ErrMalformed, "bad length marker");
    int width = 1 << (m & 0x0F);
    // *pos is below table_ at this point, so the subtraction cannot wrap.
    if (table_ - *pos - 1 < static_cast<size_t>(width)) return Fail(ErrMalformed, "length out of range");
    *count = BigEndian(d_ + *pos + 1, width);
    *pos += 1 + width;
    return true;
  }

  // Whether `count` items of `size` bytes fit between pos and the offset table.
  bool Fits(size_t pos, uint64_t count, uint64_t size) const { return pos <= table_ && count <= (table_ - pos) / size; }

  // Called before the bytes are copied, so a file over the limit fails without the allocation. The
  // total runs over the whole pass, and a shared object is charged at each reference.
  bool Charge(uint64_t bytes) {
    decoded_ += bytes;
    if (decoded_ > max_decoded_) return Fail(ErrLimit, "decoded data too large");
    return true;
  }

  const uint8_t* d_;
  size_t n_;
  const Limits& lim_;
  int off_size_ = 0, ref_size_ = 0;
  uint64_t num_ = 0, top_ = 0;
  size_t table_ = 0;
  uint64_t values_ = 0, decoded_ = 0, max_values_ = 0, max_decoded_ = 0;
  Error err_;
  // Strings that passed their check, by number, with what it charged: a check finds them again
  // at every reference (shared keys and texts), and takes the same charge without reading them.
  struct Seen {
    uint64_t ref = UINT64_MAX;
    uint64_t charge = 0;
  };
  static constexpr size_t kSeen = 64;
  Seen seen_[kSeen];
  // One entry per slot, with the later string replacing the earlier: references 5 and 69 both use
  // slot 5. A replaced string is simply read again at its next reference, with the same charge.
  void Remember(uint64_t ref, uint64_t charge) { seen_[ref % kSeen] = Seen{ref, charge}; }
};

template <bool kDecode>
bool BinaryReader::ObjectOf(uint64_t ref, int depth, Value* out) {
  // Makes the null known to the compiler in the checking instance, so the tests of `out` below can
  // be dropped there.
  if constexpr (!kDecode) out = nullptr;
  // The root is at depth 0, so max_depth 1 allows an array of scalars but not an array in that
  // array. This also ends the recursion when a container refers to itself.
  if (depth > lim_.max_depth) return Fail(ErrLimit, "nested too deeply");
  // Counted per visit, not per object: an array that names one string ten times costs eleven
  // values.
  if (++values_ > max_values_) return Fail(ErrLimit, "too many values");
  if (!out) {
    if (const Seen& seen = seen_[ref % kSeen]; seen.ref == ref) return Charge(seen.charge);
  }
  if (ref >= num_) return Fail(ErrMalformed, "object reference out of range");
  uint64_t off = BigEndian(d_ + table_ + ref * off_size_, off_size_);
  // Objects lie between the header and the offset table; an offset elsewhere would read the magic,
  // the table or the trailer as an object.
  if (off < kHeader || off >= table_) return Fail(ErrMalformed, "object offset out of range");
  size_t pos = static_cast<size_t>(off);
  uint8_t marker = d_[pos++];
  uint8_t low = marker & 0x0F;
  switch (marker >> 4) {
    case 0x0:
      // 0x08 is false and 0x09 is true. Other markers with a zero high nibble, null among them,
      // have no counterpart in the value model and are refused.
      if (low == 0x8 || low == 0x9) {
        if (out) *out = Value(low == 0x9);
        return true;
      }
      return Fail(ErrMalformed, "unsupported simple object");
    case 0x1: {
      if (low > 4) return Fail(ErrMalformed, "bad integer size");
      // The nibble is a power of two: 0 to 4 stand for 1, 2, 4, 8 and 16 bytes.
      size_t width = size_t{1} << low;
      if (!Fits(pos, width, 1)) return Fail(ErrMalformed, "integer out of range");
      if (width == 16) {
        // The 16-byte form is accepted only when its upper half is zero. The lower half is then
        // kept as unsigned, which is how values from 2^63 up are read.
        if (BigEndian(d_ + pos, 8) != 0) return Fail(ErrMalformed, "integer beyond 64 bits");
        if (out) *out = Value(Integer{BigEndian(d_ + pos + 8, 8), true});
      } else if (out) {
        *out = Value(Integer{BigEndian(d_ + pos, static_cast<int>(width)), false});
      }
      return true;
    }
    case 0x2: {
      if (low == 2 && Fits(pos, 4, 1)) {
        uint32_t bits = static_cast<uint32_t>(BigEndian(d_ + pos, 4));
        // Widening to double is exact for finite values, and the flag lets the writer go back to
        // four bytes.
        if (out) *out = Value(Real{static_cast<double>(std::bit_cast<float>(bits)), true});
        return true;
      }
      if (low == 3 && Fits(pos, 8, 1)) {
        if (out) *out = Value(Real{std::bit_cast<double>(BigEndian(d_ + pos, 8)), false});
        return true;
      }
      return Fail(ErrMalformed, "bad real");
    }
    case 0x3:
      if (low != 3 || !Fits(pos, 8, 1)) return Fail(ErrMalformed, "bad date");
      if (out) *out = Value(Date{std::bit_cast<double>(BigEndian(d_ + pos, 8))});
      return true;
    case 0x4: {
      uint64_t len = 0;
      if (!Length(&pos, low, &len)) return false;
      if (!Fits(pos, len, 1)) return Fail(ErrMalformed, "data out of range");
      if (!Charge(len)) return false;
      if (out) *out = Value(Data(d_ + pos, d_ + pos + len));
      return true;
    }
    case 0x5: {
      uint64_t len = 0;
      if (!Length(&pos, low, &len)) return false;
      if (!Fits(pos, len, 1)) return Fail(ErrMalformed, "string out of range");
      if (!Charge(len)) return false;
      if (out) {
        *out = Value(NarrowStr(d_ + pos, static_cast<size_t>(len)));
      } else {
        Remember(ref, len);
      }
      return true;
    }
    case 0x6: {
      uint64_t len = 0;
      if (!Length(&pos, low, &len)) return false;
      if (!Fits(pos, len, 2)) return Fail(ErrMalformed, "string out of range");
      // A UTF-16 unit takes at most three bytes in UTF-8 (a surrogate pair takes four for two
      // units), so this charges the upper bound: 30 for 10 units.
      if (!Charge(len * 3)) return false;
      if (out) {
        *out = Value(Str{WideText(d_ + pos, static_cast<size_t>(len)), StrForm::Utf16});
      } else {
        Remember(ref, len * 3);
      }
      return true;
    }
    case 0x8: {
      size_t width = size_t{low} + 1;
      if (!Fits(pos, width, 1)) return Fail(ErrMalformed, "uid out of range");
      // Widths from 9 to 16 bytes are allowed if the extra leading bytes are zero. For a nibble of
      // 9 the width is 10: two bytes must be zero and the other eight hold the value.
      if (width > 8 && BigEndian(d_ + pos, static_cast<int>(width - 8)) != 0)
        return Fail(ErrMalformed, "uid beyond 64 bits");
      size_t skip = width > 8 ? width - 8 : 0;
      if (out) *out = Value(Uid{BigEndian(d_ + pos + skip, static_cast<int>(width - skip))});
      return true;
    }
    case 0xA: {
      uint64_t count = 0;
      if (!Length(&pos, low, &count)) return false;
      if (!Fits(pos, count, ref_size_)) return Fail(ErrMalformed, "array out of range");
      if (!out) {
        for (uint64_t i = 0; i < count; i++)
          if (!Object(BigEndian(d_ + pos + i * ref_size_, ref_size_), depth + 1, nullptr)) return false;
        return true;
      }
      auto arr = std::make_shared<Array>();
      // The reservation is bounded by the values still allowed, so a count that is bound to hit
      // the limit does not allocate for all its members first. values_ has passed its check
      // against max_values_, so the subtraction cannot wrap.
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
      uint64_t count = 0;
      if (!Length(&pos, low, &count)) return false;
      if (!Fits(pos, count, 2 * static_cast<uint64_t>(ref_size_))) return Fail(ErrMalformed, "dictionary out of range");
      // A dictionary's key references come first, all together, followed by its value references
      // in the same order.
      size_t vals = pos + static_cast<size_t>(count) * ref_size_;
      if (!out) {
        for (uint64_t i = 0; i < count; i++) {
          uint64_t key = BigEndian(d_ + pos + i * ref_size_, ref_size_);
          if (!Object(key, depth + 1, nullptr)) return false;
          // Checked above: the key's offset is in range.
          uint8_t kind = d_[BigEndian(d_ + table_ + key * off_size_, off_size_)] >> 4;
          if (kind != 0x5 && kind != 0x6) return Fail(ErrMalformed, "dictionary key is not a string");
        }
        for (uint64_t i = 0; i < count; i++)
          if (!Object(BigEndian(d_ + vals + i * ref_size_, ref_size_), depth + 1, nullptr)) return false;
        return true;
      }
      auto dict = std::make_shared<Dict>();
      dict->entries.reserve(std::min<uint64_t>(count, max_values_ - values_ + 1));
      for (uint64_t i = 0; i < count; i++) {
        Value k;
        if (!Object(BigEndian(d_ + pos + i * ref_size_, ref_size_), depth + 1, &k)) return false;
        // Tested after the key is decoded, so an error inside the key object is reported in
        // preference to this one.
        if (k.type() != Type::String) return Fail(ErrMalformed, "dictionary key is not a string");
        // k is a local, non-const value, so casting away the accessor's const to move the text out
        // is well defined and saves a copy. The value stays empty until the second loop.
        dict->entries.push_back(Dict::Entry{std::move(*const_cast<Str*>(k.AsStr())), Value()});
      }
      for (uint64_t i = 0; i < count; i++) {
        // Decodes straight into the entry made for key i. The entries vector no longer grows here,
        // so the address stays valid through the recursion.
        if (!Object(BigEndian(d_ + vals + i * ref_size_, ref_size_), depth + 1, &dict->entries[i].value)) return false;
      }
      *out = Value(std::move(dict));
      return true;
    }
    default:
      return Fail(ErrMalformed, "unsupported object type");
  }
}

// ---- writer ---------------------------------------------------------------

void PutBE(std::string& out, uint64_t v, int width) {
  // Writes the low `width` bytes of v, highest first; higher bits are dropped without notice, so
  // the caller picks a width that fits.
  for (int i = width - 1; i >= 0; i--) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Gives only powers of two, because integer and length markers store the width as its logarithm:
// 255 takes 1 byte, 256 takes 2, 65536 takes 4.
int SizeFor(uint64_t v) {
  if (v < (uint64_t{1} << 8)) return 1;
  if (v < (uint64_t{1} << 16)) return 2;
  if (v < (uint64_t{1} << 32)) return 4;
  return 8;
}

// A count of 15 or more goes into an integer object after the marker, since nibble 15 announces
// that form. A string of 14 bytes starts with 5E; one of 300 starts with 5F 11 01 2C.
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

// Must choose the same storage as StrClass. Strings of equal text and class are merged into one
// object, so a disagreement would store one of them in the wrong form.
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
    // Narrow is honoured only while each unit fits a byte: "é" (C3 A9 in UTF-8) becomes 51 E9.
    // Otherwise the string falls through to UTF-16.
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
  // The length is in UTF-16 units, not characters or bytes, so a character outside the basic plane
  // counts as two.
  PutMarkerLen(out, 0x6, u.size());
  for (char16_t c : u) {
    out += static_cast<char>(c >> 8);
    out += static_cast<char>(c & 0xFF);
  }
}

// Objects are numbered in preorder (a container before its members; a dictionary's keys before
// its values). Equal scalars and keys are written once and shared; they are found again through
// an open-addressing table over the values themselves, nothing is copied before the output is
// written, and every buffer is sized once, so the writer stays linear with few allocations and
// little memory.
class BinaryWriter {
 public:
  explicit BinaryWriter(const EncodeOptions& o) : opts_(o) {
    // The working buffers of the thread's previous write, emptied: their pages are already
    // mapped, which saves most of the cost of a large write.
    if (Cache()) {
      Buffers& b = *Cache();
      objs_ = std::move(b.objs);
      refs_ = std::move(b.refs);
      scratch_ = std::move(b.scratch);
      slots_ = std::move(b.slots);
      // The slot table is not cleared here because Reserve overwrites it. Taking the buffers
      // leaves the cached vectors empty, so a second writer alive on the same thread starts with
      // its own.
      objs_.clear();
      refs_.clear();
      scratch_.clear();
    }
  }

  ~BinaryWriter() {
    size_t bytes = objs_.capacity() * sizeof(Obj) +
                   (refs_.capacity() + scratch_.capacity() + slots_.capacity()) * sizeof(uint32_t);
    // A very large write frees its buffers instead of leaving them attached to the thread. Failed
    // writes come through here as well, so their buffers are reused too.
    if (bytes > kKeepAtMost) return;
    if (!Cache()) Cache() = std::make_unique<Buffers>();
    Cache()->objs = std::move(objs_);
    Cache()->refs = std::move(refs_);
    Cache()->scratch = std::move(scratch_);
    Cache()->slots = std::move(slots_);
  }

  Result<std::string> Run(const Value& root) {
    // Has to come before Flatten: besides reserving, it creates the slot table, and Scalar's mask
    // is meaningless while that table is empty.
    Reserve(root);
    uint64_t top = 0;
    VN_CHECK(Flatten(root, 0, &top));
    uint64_t num = objs_.size();
    // Taken from the count, not the highest index, so 256 objects already use two-byte references.
    int ref = SizeFor(num);
    std::string out;
    // An upper bound, so the string does not reallocate while it is filled: each object gets 9
    // bytes for a marker with its length and 8 for its table entry, on top of the scalar bytes and
    // the references.
    out.reserve(8 + scalarBytes_ + refs_.size() * ref + num * (9 + 8) + kTrailer);
    out += "bplist00";
    for (uint64_t i = 0; i < num; i++) {
      Obj& o = objs_[i];
      uint64_t at = out.size();
      switch (o.kind) {
        case kValue:
          EncodeScalar(out, *reinterpret_cast<const Value*>(o.x));
          break;
        case kKey:
          EncodeString(out, *reinterpret_cast<const Str*>(o.x));
          break;
        default: {
          PutMarkerLen(out, o.kind, o.n);
          // o.n counts entries, but a dictionary owns two references per entry.
          uint64_t n = o.kind == 0xD ? 2 * uint64_t{o.n} : o.n;
          for (uint64_t k = 0; k < n; k++) PutBE(out, refs_[o.x + k], ref);
        }
      }
      o.x = at;  // from here on, the object's offset
    }
    uint64_t table = out.size();
    // The table starts after the last object, so a width that holds its position holds each
    // object's offset.
    int off = SizeFor(table);
    for (const Obj& o : objs_) PutBE(out, o.x, off);
    // The six trailer bytes that ReadTrailer passes over; the fields after them follow the order
    // it reads.
    out.append(6, '\0');
    out += static_cast<char>(off);
    out += static_cast<char>(ref);
    PutBE(out, num, 8);
    PutBE(out, top, 8);
    PutBE(out, table, 8);
    return out;
  }

 private:
  static constexpr uint8_t kValue = 1;  // x: a scalar Value*
  static constexpr uint8_t kKey = 2;    // x: a dictionary key's Str*
  // x changes meaning as the write goes on: a pointer into the caller's tree or an index into
  // refs_, then the output offset. The pointers are not owned, so the tree must stay unchanged
  // until Run returns.
  struct Obj {
    uint64_t x;    // see kValue, kKey; containers: first member in refs_
    uint32_t n;    // containers: member count; strings: their storage class
    uint8_t kind;  // kValue, kKey, 0xA array, 0xD dictionary
  };

  // Strings are stored alike when their text and storage class are: 0 ASCII, 1 Latin-1 in
  // single bytes, 2 UTF-16.
  static uint32_t StrClass(const Str& s) {
    bool ascii = true;
    for (char c : s.text)
      if (static_cast<unsigned char>(c) >= 0x80) {
        ascii = false;
        break;
      }
    // Utf16 wins even for ASCII text, so "abc" held as Utf16 and "abc" held as Auto become two
    // objects (classes 2 and 0), each keeping its form.
    if (s.form == StrForm::Utf16) return 2;
    if (ascii) return 0;
    if (s.form == StrForm::Narrow) {
      std::u16string u = Utf8ToUtf16(s.text);
      if (std::all_of(u.begin(), u.end(), [](char16_t c) { return c <= 0xFF; })) return 1;
    }
    return 2;
  }

  // For scalar entries only, since a container's x is not a pointer. Null when the scalar is not a
  // string.
  static const Str* StrOf(const Obj& o) {
    if (o.kind == kKey) return reinterpret_cast<const Str*>(o.x);
    return reinterpret_cast<const Value*>(o.x)->AsStr();
  }

  static size_t Hash(const Obj& o) {
    // The kind is left out, so a dictionary key and a string value of the same text hash alike and
    // can share one object. o.n must already hold the storage class.
    if (const Str* s = StrOf(o)) return std::hash<std::string_view>{}(s->text) * 31 + o.n;
    const Value& v = *reinterpret_cast<const Value*>(o.x);
    size_t t = static_cast<size_t>(v.type()) * 0x9E3779B97F4A7C15ull;
    switch (v.type()) {
      case Type::Bool:
        return t + *v.AsBool();
      case Type::Integer:
        return t + std::hash<uint64_t>{}(v.AsInteger()->bits) + v.AsInteger()->is_unsigned;
      case Type::Real:
        return t + std::hash<uint64_t>{}(std::bit_cast<uint64_t>(v.AsReal()->value)) + v.AsReal()->single;
      case Type::Date:
        return t + std::hash<uint64_t>{}(std::bit_cast<uint64_t>(v.AsDate()->since2001));
      case Type::Uid:
        return t + std::hash<uint64_t>{}(v.AsUid()->value);
      case Type::Data: {
        const Data& d = *v.AsData();
        return t + std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
      }
      default:
        return t;
    }
  }

  static bool Same(const Obj& a, const Obj& b) {
    const Str* sa = StrOf(a);
    const Str* sb = StrOf(b);
    // Kinds are again not compared, to let a key match a value; the class must match because it
    // decides the bytes written.
    if (sa || sb) return sa && sb && a.n == b.n && sa->text == sb->text;
    const Value& x = *reinterpret_cast<const Value*>(a.x);
    const Value& y = *reinterpret_cast<const Value*>(b.x);
    if (x.type() != y.type()) return false;
    switch (x.type()) {
      case Type::Bool:
        return *x.AsBool() == *y.AsBool();
      case Type::Integer:
        // Signedness is part of the comparison: Int(1) and UInt(1) stay separate objects, as they
        // are stored in 1 and 16 bytes.
        return *x.AsInteger() == *y.AsInteger();
      case Type::Real:
        return *x.AsReal() == *y.AsReal();
      case Type::Date:
        return *x.AsDate() == *y.AsDate();
      case Type::Uid:
        return *x.AsUid() == *y.AsUid();
      case Type::Data:
        return *x.AsData() == *y.AsData();
      default:
        return false;
    }
  }

  // Sizes the buffers from one walk over the tree.
  void Reserve(const Value& root) {
    size_t values = 0, refs = 0;
    std::vector<const Value*> stack{&root};
    // The result is only a capacity estimate, so stopping at 2^28 values costs no more than later
    // growth. Repeated scalars are counted each time, which makes the estimate high.
    while (!stack.empty() && values < (size_t{1} << 28)) {
      const Value* v = stack.back();
      stack.pop_back();
      values++;
      if (const Array* a = v->AsArray()) {
        refs += a->size();
        for (const Value& e : *a) stack.push_back(&e);
      } else if (const Dict* d = v->AsDict()) {
        refs += 2 * d->size();
        // Keys become objects too; they are counted here because the stack holds values alone.
        values += d->size();
        for (const auto& e : d->entries) stack.push_back(&e.value);
      }
    }
    objs_.reserve(values);
    refs_.reserve(refs);
    // The table grows with the distinct scalars, which are far fewer than the values (keys and
    // type names repeat): sizing it for all values would touch memory that is never used.
    slots_.assign(size_t{1} << 12, 0);
  }

  // Returns the number of an equal scalar already stored, or adds this one and returns its new
  // number.
  uint64_t Scalar(Obj cand) {
    // The class is set before hashing, as both Hash and Same read it.
    if (const Str* s = StrOf(cand)) cand.n = StrClass(*s);
    size_t h = Hash(cand);
    // Table sizes are powers of two (4096, then doubled), so the mask replaces a modulo.
    size_t mask = slots_.size() - 1;
    size_t i = h & mask;
    // Linear probing. Grow keeps the table at most half full, so there is always an empty slot to
    // end the search.
    for (; slots_[i] != 0; i = (i + 1) & mask)
      if (Same(objs_[slots_[i] - 1], cand)) return slots_[i] - 1;
    uint64_t id = objs_.size();
    objs_.push_back(cand);
    // Slots hold the number plus one, leaving 0 to mean empty.
    slots_[i] = static_cast<uint32_t>(id + 1);
    if (const Str* s = StrOf(cand))
      scalarBytes_ += 10 + 2 * s->text.size();
    else if (const Data* d = reinterpret_cast<const Value*>(cand.x)->AsData())
      scalarBytes_ += 10 + d->size();
    else
      scalarBytes_ += 17;
    // Only new scalars count. The first table of 4096 slots is doubled when the 2049th distinct
    // scalar is added.
    if (++scalars_ * 2 > slots_.size()) Grow();
    return id;
  }

  // Rebuilds from objs_, not from the old slots. The stored scalars are already distinct, so a
  // free slot is all that is looked for, with no comparison.
  void Grow() {
    slots_.assign(slots_.size() * 2, 0);
    size_t mask = slots_.size() - 1;
    for (uint64_t id = 0; id < objs_.size(); id++) {
      // Containers share the numbering but are not looked up by content, so they get no slot.
      if (objs_[id].kind != kValue && objs_[id].kind != kKey) continue;
      size_t i = Hash(objs_[id]) & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = static_cast<uint32_t>(id + 1);
    }
  }

  Error Flatten(const Value& v, int depth, uint64_t* id) {
    if (depth > opts_.max_depth) return Errorf("%w: nested too deeply", ErrLimit);
    // Numbers are kept in 32 bits, and slots_ holds them plus one; the margin leaves room for
    // that.
    if (objs_.size() >= 0xFFFFFFF0u) return Errorf("%w: too many objects", ErrLimit);
    if (v.IsNone()) return Errorf("%w: missing value", ErrUnencodable);
    const Array* a = v.AsArray();
    const Dict* d = v.AsDict();
    if (!a && !d) {
      *id = Scalar(Obj{reinterpret_cast<uint64_t>(&v), 0, kValue});
      return Error();
    }
    // The number is taken before the members are visited, which gives preorder and makes the root
    // object 0.
    uint64_t self = objs_.size();
    size_t n = a ? a->size() : d->size();
    if (n > 0xFFFFFFF0u) return Errorf("%w: container too large", ErrLimit);
    // Reserves the container's number; x and n are filled in once its members are known.
    // Containers are not merged, so one reached through two pointers is written twice.
    objs_.push_back(Obj{0, 0, static_cast<uint8_t>(a ? 0xA : 0xD)});
    // scratch_ works as a stack: each level owns the part from base up. It is reached by index
    // because a nested call may resize it and move its storage.
    size_t base = scratch_.size();
    scratch_.resize(base + (a ? n : 2 * n));
    if (a) {
      for (size_t i = 0; i < n; i++) {
        uint64_t kid;
        VN_CHECK(Flatten((*a)[i], depth + 1, &kid));
        scratch_[base + i] = kid;
      }
    } else {
      // All keys are numbered before any value, matching the order in which the references are
      // stored.
      for (size_t i = 0; i < n; i++)
        scratch_[base + i] = Scalar(Obj{reinterpret_cast<uint64_t>(&d->entries[i].key), 0, kKey});
      for (size_t i = 0; i < n; i++) {
        uint64_t kid;
        VN_CHECK(Flatten(d->entries[i].value, depth + 1, &kid));
        scratch_[base + n + i] = kid;
      }
    }
    // Nested containers have added their references by now, so each block in refs_ is contiguous.
    // For {"a": [1, "a"]} the numbers are dictionary 0, key 1, array 2, integer 3, with "a"
    // shared; refs_ is 3 1 for the array, then 1 2 for the dictionary, whose x is 2 and n is 1.
    objs_[self].x = refs_.size();
    objs_[self].n = static_cast<uint32_t>(n);
    refs_.insert(refs_.end(), scratch_.begin() + static_cast<std::ptrdiff_t>(base), scratch_.end());
    scratch_.resize(base);
    *id = self;
    return Error();
  }

  static void EncodeScalar(std::string& out, const Value& v) {
    switch (v.type()) {
      case Type::Bool:
        out += static_cast<char>(*v.AsBool() ? 0x09 : 0x08);
        return;
      case Type::Integer: {
        const Integer& i = *v.AsInteger();
        // Unsigned values take the 16-byte form even when small, because that is the form the
        // reader marks as unsigned.
        if (i.is_unsigned) {
          out += static_cast<char>(0x14);
          PutBE(out, 0, 8);
          PutBE(out, i.bits, 8);
        } else if (i.Signed() < 0) {
          // Negative numbers need all 8 bytes, since shorter integers are read as unsigned: -1 in
          // one byte would come back as 255.
          out += static_cast<char>(0x13);
          PutBE(out, i.bits, 8);
        } else {
          // A non-negative value takes the smallest width: 200 is written as 10 C8, 300 as 11 01
          // 2C.
          int w = SizeFor(i.bits);
          out += static_cast<char>(0x10 | std::countr_zero(static_cast<unsigned>(w)));
          PutBE(out, i.bits, w);
        }
        return;
      }
      case Type::Real: {
        const Real& r = *v.AsReal();
        if (r.single) {
          out += static_cast<char>(0x22);
          PutBE(out, std::bit_cast<uint32_t>(static_cast<float>(r.value)), 4);
        } else {
          out += static_cast<char>(0x23);
          PutBE(out, std::bit_cast<uint64_t>(r.value), 8);
        }
        return;
      }
      case Type::Date:
        out += static_cast<char>(0x33);
        PutBE(out, std::bit_cast<uint64_t>(v.AsDate()->since2001), 8);
        return;
      case Type::Data: {
        const Data& d = *v.AsData();
        PutMarkerLen(out, 0x4, d.size());
        out.append(reinterpret_cast<const char*>(d.data()), d.size());
        return;
      }
      case Type::String:
        EncodeString(out, *v.AsStr());
        return;
      case Type::Uid: {
        uint64_t u = v.AsUid()->value;
        int w = SizeFor(u);
        // A UID's nibble is its width minus one, not a logarithm as for integers: 300 is written
        // as 81 01 2C.
        out += static_cast<char>(0x80 | (w - 1));
        PutBE(out, u, w);
        return;
      }
      default:
        return;
    }
  }

  struct Buffers {
    std::vector<Obj> objs;
    std::vector<uint32_t> refs, scratch, slots;
  };
  static constexpr size_t kKeepAtMost = size_t{32} << 20;
  // One cache per thread, so no locking is needed. What it holds, up to kKeepAtMost, stays until
  // the thread ends or a later writer takes it.
  static std::unique_ptr<Buffers>& Cache() {
    thread_local std::unique_ptr<Buffers> cache;
    return cache;
  }

  // Held by reference, so the options must live as long as the writer.
  const EncodeOptions& opts_;
  std::vector<Obj> objs_;
  std::vector<uint32_t> refs_;
  std::vector<uint32_t> scratch_;
  std::vector<uint32_t> slots_;
  // Distinct scalars stored so far, the load of slots_; objs_.size() would not do, as it includes
  // containers.
  size_t scalars_ = 0;
  size_t scalarBytes_ = 0;
};

}  // namespace

Result<Value> DecodeBinary(std::string_view input, const Limits& limits) { return BinaryReader(input, limits).Run(); }

// ---- reading in place -----------------------------------------------------

Result<BinaryView> BinaryView::Open(std::string_view input, const Limits& limits) {
  BinaryReader reader(input, limits);
  if (Error e = reader.Check()) return Unexpected(e);
  BinaryView v;
  v.in_ = input;
  // Copied, because Decode builds a new reader from them long after the caller's limits may be
  // gone.
  v.limits_ = limits;
  v.off_size_ = reader.off_size();
  v.ref_size_ = reader.ref_size();
  v.num_ = reader.num();
  v.top_ = reader.top();
  v.table_ = reader.table();
  return v;
}

// Every object reachable from the top was checked by Open, so the reads below need no bounds
// checks of their own.
size_t BinaryView::Offset(Ref r) const {
  const auto* d = reinterpret_cast<const uint8_t*>(in_.data());
  return static_cast<size_t>(BigEndian(d + table_ + r * off_size_, off_size_));
}

// Valid for containers, strings and data; for other types the low nibble is not a count. Returns
// the position after the marker and any length object, as Length does but without its checks.
size_t BinaryView::Body(Ref r, uint64_t* count) const {
  const auto* d = reinterpret_cast<const uint8_t*>(in_.data());
  size_t pos = Offset(r);
  uint8_t low = d[pos++] & 0x0F;
  if (low != 0x0F) {
    *count = low;
    return pos;
  }
  int width = 1 << (d[pos] & 0x0F);
  *count = BigEndian(d + pos + 1, width);
  return pos + 1 + width;
}

Type BinaryView::TypeOf(Ref r) const {
  // The cast comes first because char may be signed: a byte such as 0xD1 would otherwise shift to
  // a negative number and match no case.
  switch (static_cast<uint8_t>(in_[Offset(r)]) >> 4) {
    case 0x0:
      return Type::Bool;
    case 0x1:
      return Type::Integer;
    case 0x2:
      return Type::Real;
    case 0x3:
      return Type::Date;
    case 0x4:
      return Type::Data;
    case 0x5:
    case 0x6:
      return Type::String;
    case 0x8:
      return Type::Uid;
    case 0xA:
      return Type::Array;
    // Checked objects that reach this point have the high nibble 0xD.
    default:
      return Type::Dict;
  }
}

size_t BinaryView::Count(Ref r) const {
  Type t = TypeOf(r);
  // Without this test a size nibble would pass for a count: the 8-byte integer marker 0x13 would
  // report 3 members.
  if (t != Type::Array && t != Type::Dict) return 0;
  uint64_t n = 0;
  Body(r, &n);
  return static_cast<size_t>(n);
}

BinaryView::Ref BinaryView::Member(Ref array, size_t i) const {
  uint64_t n = 0;
  // The header is parsed again at each call and i is not checked against the count. A loop over
  // many members is cheaper through RefsOf.
  size_t pos = Body(array, &n);
  return BigEndian(reinterpret_cast<const uint8_t*>(in_.data()) + pos + i * ref_size_, ref_size_);
}

// Keys are the first references in a dictionary, so key i sits where member i of an array would.
BinaryView::Ref BinaryView::Key(Ref dict, size_t i) const { return Member(dict, i); }

BinaryView::Refs BinaryView::RefsOf(Ref r) const {
  Refs out;
  const auto* d = reinterpret_cast<const uint8_t*>(in_.data());
  const uint8_t kind = d[Offset(r)] >> 4;
  if (kind != 0xA && kind != 0xD) return out;
  uint64_t n = 0;
  out.at_ = d + Body(r, &n);
  out.count_ = static_cast<size_t>(n);
  out.width_ = ref_size_;
  return out;
}

BinaryView::Ref BinaryView::ValueAt(Ref dict, size_t i) const {
  uint64_t n = 0;
  size_t pos = Body(dict, &n);
  // Skips the n key references: with three entries and one-byte references, value 0 is three bytes
  // after the first key.
  return BigEndian(reinterpret_cast<const uint8_t*>(in_.data()) + pos + (n + i) * ref_size_, ref_size_);
}

std::optional<BinaryView::Ref> BinaryView::Find(Ref dict, std::string_view key) const {
  if (TypeOf(dict) != Type::Dict) return std::nullopt;
  // Goes from the last entry to the first, so the later of two duplicate keys wins. The test comes
  // before the decrement, so index 0 is visited and an empty dictionary ends at once.
  for (size_t i = Count(dict); i-- > 0;)
    if (TextIs(Key(dict, i), key)) return ValueAt(dict, i);
  return std::nullopt;
}

bool BinaryView::TextIs(Ref r, std::string_view ascii) const {
  const auto* d = reinterpret_cast<const uint8_t*>(in_.data());
  uint8_t kind = d[Offset(r)] >> 4;
  if (kind != 0x5 && kind != 0x6) return false;
  uint64_t n = 0;
  size_t pos = Body(r, &n);
  // Stored units are compared with bytes, which works because an ASCII character is one of each.
  // The length also bounds the comparisons below.
  if (n != ascii.size()) return false;
  if (kind == 0x5) return std::memcmp(d + pos, ascii.data(), ascii.size()) == 0;
  // A unit equals an ASCII character when its high byte is zero and its low byte is that
  // character.
  for (size_t i = 0; i < n; i++)
    if (d[pos + 2 * i] != 0 || d[pos + 2 * i + 1] != static_cast<uint8_t>(ascii[i])) return false;
  return true;
}

std::string_view BinaryView::Text(Ref r, std::string& scratch) const {
  const auto* d = reinterpret_cast<const uint8_t*>(in_.data());
  size_t pos = Offset(r);
  const uint8_t marker = d[pos++];
  const uint8_t kind = marker >> 4;
  if (kind != 0x5 && kind != 0x6) return {};
  uint64_t n = marker & 0x0F;
  if (n == 0x0F) {
    const int width = 1 << (d[pos] & 0x0F);
    n = BigEndian(d + pos + 1, width);
    pos += 1 + width;
  }
  if (kind == 0x6) {
    // The returned view points into `scratch` here, so it ends when the caller changes or reuses
    // that string.
    scratch = WideText(d + pos, static_cast<size_t>(n));
    return scratch;
  }
  // For ASCII the stored bytes are already UTF-8, so the view points into the input and `scratch`
  // is left alone.
  if (Ascii(d + pos, static_cast<size_t>(n))) return in_.substr(pos, static_cast<size_t>(n));
  scratch = NarrowStr(d + pos, static_cast<size_t>(n)).text;
  return scratch;
}

bool BinaryView::BoolAt(Ref r) const { return static_cast<uint8_t>(in_[Offset(r)]) == 0x09; }

Value BinaryView::Decode(Ref r) const {
  // A part of a whole that decoded within the limits: it decodes within them too.
  BinaryReader reader(in_, limits_);
  Value v;
  // The reader is new, so it must read the trailer again before Object can find anything. Depth
  // and charges start from zero at r. A failure gives a value of type None.
  if (!reader.ReadTrailer() || !reader.Object(r, 0, &v)) return Value();
  return v;
}

// The writer lives until the end of this statement, so its references to the options and the tree
// stay valid throughout.
Result<std::string> EncodeBinary(const Value& root, const EncodeOptions& opts) { return BinaryWriter(opts).Run(root); }

}  // namespace vn::plist
