// Internal: the parsed form and the binder templates behind json.h. Include base/json.h.
#pragma once

#include <algorithm>
#include <cstring>

// (json.h has declared everything used here before including this file.)

namespace vn::json::detail {

// ---- parsed form ------------------------------------------------------------

enum class NodeKind : uint8_t { Null, False, True, Number, String, Array, Object };

// One value in document order. An object's node is followed, for each member, by the key
// (a String node) and the value's nodes; an array's node by its elements' nodes.
struct Node {
  NodeKind kind;
  bool in_arena;   // String: the text is in Doc::arena rather than Doc::buf
  uint32_t a;      // String: offset in buf or arena; Number: source offset; Array/Object: count
  uint32_t b;      // String/Number: length; Array/Object: index of the node after the subtree
  uint32_t begin;  // start of the value's text in the source
  uint32_t end;    // its end (0 for strings: found when asked for)
};

// The nodes of a Doc: a growing array that, unlike a vector, neither zeroes the room it makes
// nor copies a node through a call to append it.
class NodeList {
 public:
  const Node& operator[](size_t i) const { return data_[i]; }
  Node& operator[](size_t i) { return data_[i]; }
  size_t size() const { return size_; }
  size_t capacity() const { return cap_; }
  void clear() { size_ = 0; }
  // Room for n nodes, the ones there kept.
  void reserve(size_t n) {
    if (n <= cap_) return;
    std::unique_ptr<Node[]> grown(new Node[n]);
    if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_ * sizeof(Node));
    data_ = std::move(grown);
    cap_ = n;
  }
  // A new last node, its members to be set by the caller.
  Node& Append() {
    if (size_ == cap_) [[unlikely]]
      reserve(cap_ * 2 + 64);
    return data_[size_++];
  }

 private:
  std::unique_ptr<Node[]> data_;
  size_t size_ = 0;
  size_t cap_ = 0;
};

struct Doc {
  std::string_view src;  // the input as given
  std::string buf;       // working copy, strings decoded in place
  std::string arena;     // strings that needed mending (invalid UTF-8)
  NodeList nodes;

  std::string_view Str(const Node& n) const { return {(n.in_arena ? arena : buf).data() + n.a, n.b}; }
  std::string_view Num(const Node& n) const { return {src.data() + n.a, n.b}; }
  // The value's exact text in the input.
  std::string_view Text(const Node& n) const;
  uint32_t Next(uint32_t i) const {
    const Node& n = nodes[i];
    return (n.kind == NodeKind::Array || n.kind == NodeKind::Object) ? n.b : i + 1;
  }
};

Error ParseDoc(std::string_view json, const DecodeOptions& opts, Doc& doc);

// A Doc from a per-thread pool, so that repeated reads reuse their buffers (pages of large
// buffers are not touched afresh every time). Buffers above a size cap are freed on return.
class DocLease {
 public:
  // wipe: zero the working copies of the input when the lease ends.
  explicit DocLease(bool wipe = false);
  ~DocLease();
  DocLease(const DocLease&) = delete;
  DocLease& operator=(const DocLease&) = delete;
  Doc& operator*() { return *doc_; }
  Doc* operator->() { return doc_.get(); }

 private:
  std::unique_ptr<Doc> doc_;
  bool wipe_;
};
Value BuildValue(const Doc& doc, uint32_t i);

// The thread's reusable output buffer (empty; taken out, so nested calls get their own).
// Buffers larger than kScratchKeepBytes are not kept.
inline constexpr size_t kScratchKeepBytes = size_t{4} << 20;
std::string TakeScratch();
void ReturnScratch(std::string&& buf);
void WriteDom(Writer& w, const Value& v);

const char* KindName(NodeKind k);
bool EqualFoldASCII(std::string_view a, std::string_view b);

// Number literal helpers: false when the literal is not an integer or does not fit.
bool ParseInt64(std::string_view lit, int64_t& out);
bool ParseUint64(std::string_view lit, uint64_t& out);
bool ParseDouble(std::string_view lit, double& out);
bool ParseFloat(std::string_view lit, float& out);

void AppendBase64(std::string& out, const uint8_t* p, size_t n);
bool DecodeBase64(std::string_view s, std::vector<uint8_t>& out);

// ---- type traits ------------------------------------------------------------

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsUniquePtr : std::false_type {};
template <class T>
struct IsUniquePtr<std::unique_ptr<T>> : std::true_type {};
template <class T>
struct IsStdArray : std::false_type {};
template <class T, size_t N>
struct IsStdArray<std::array<T, N>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};

template <class T>
concept HasFields = requires {
  T::kJsonFields;
};
template <class T>
concept HasToJson = requires(const T& t, Writer& w) {
  { t.ToJson(w) } -> std::convertible_to<Error>;
};
template <class T>
concept HasFromJsonValue = requires(T& t, const Value& v) {
  { t.FromJson(v) } -> std::convertible_to<Error>;
};
template <class T>
concept HasFromJsonText = !HasFromJsonValue<T> && requires(T & t, std::string_view s) {
  { t.FromJson(s) } -> std::convertible_to<Error>;
};
template <class T>
concept HasIsZero = requires(const T& t) {
  { t.IsZero() } -> std::convertible_to<bool>;
};
template <class T>
concept IntegerType = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;

template <class T>
constexpr bool kIsBytes = std::is_same_v<T, std::vector<uint8_t>>;

template <class F>
using FieldMember = std::remove_cvref_t<decltype(std::declval<F>().member)>;

template <class F>
struct FieldTraits;
template <class C, class M>
struct FieldTraits<FieldDef<C, M>> {
  using Class = C;
  using Member = M;
};

template <class T>
using FieldsTuple = std::remove_cvref_t<decltype(T::kJsonFields)>;

// Whether v counts as empty for kOmitEmpty.
template <class T>
bool IsEmpty(const T& v) {
  if constexpr (HasIsZero<T>)
    return v.IsZero();
  else if constexpr (std::is_same_v<T, std::string>)
    return v.empty();
  else if constexpr (std::is_same_v<T, bool>)
    return !v;
  else if constexpr (std::is_arithmetic_v<T>)
    return v == 0;
  else if constexpr (std::is_enum_v<T>)
    return static_cast<std::underlying_type_t<T>>(v) == 0;
  else if constexpr (IsVector<T>::value || IsMap<T>::value)
    return v.empty();
  else if constexpr (IsOptional<T>::value)
    return !v.has_value();
  else if constexpr (IsUniquePtr<T>::value)
    return v == nullptr;
  else if constexpr (std::is_same_v<T, Raw> || std::is_same_v<T, Extra>)
    return v.empty();
  else if constexpr (std::is_same_v<T, Value>)
    return v.is_null();
  else
    return false;
}

template <class T>
constexpr const char* TypeName() {
  if constexpr (std::is_same_v<T, std::string>)
    return "string";
  else if constexpr (std::is_same_v<T, bool>)
    return "bool";
  else if constexpr (std::is_same_v<T, Time>)
    return "time";
  else if constexpr (kIsBytes<T>)
    return "byte string";
  else if constexpr (std::is_enum_v<T>)
    return TypeName<std::underlying_type_t<T>>();
  else if constexpr (IntegerType<T>) {
    if constexpr (std::is_signed_v<T>) {
      if constexpr (sizeof(T) == 1)
        return "int8";
      else if constexpr (sizeof(T) == 2)
        return "int16";
      else if constexpr (sizeof(T) == 4)
        return "int32";
      else
        return "int64";
    } else {
      if constexpr (sizeof(T) == 1)
        return "uint8";
      else if constexpr (sizeof(T) == 2)
        return "uint16";
      else if constexpr (sizeof(T) == 4)
        return "uint32";
      else
        return "uint64";
    }
  } else if constexpr (std::is_same_v<T, float>)
    return "float32";
  else if constexpr (std::is_floating_point_v<T>)
    return "float64";
  else if constexpr (IsStdArray<T>::value)
    return "fixed-length array";
  else if constexpr (IsVector<T>::value)
    return "list";
  else if constexpr (IsMap<T>::value)
    return "map";
  else
    return "object";
}

// ---- writing ------------------------------------------------------------------

template <class T>
void WriteValue(Writer& w, const T& v, unsigned flags);

template <class T>
void WriteFields(Writer& w, const T& v);

template <class T>
void WriteRecord(Writer& w, const T& v) {
  w.BeginObject();
  WriteFields(w, v);
  w.EndObject();
}

// Whether `key` is the name of one of T's declared members (embedded ones included).
template <class T>
bool DeclaresName(std::string_view key) {
  return std::apply(
      [&](const auto&... f) {
        return ((... || [&](const auto& fd) {
          using M = typename FieldTraits<std::remove_cvref_t<decltype(fd)>>::Member;
          if constexpr (std::is_same_v<M, Extra>)
            return false;
          else if (fd.embed) {
            if constexpr (HasFields<M>)
              return DeclaresName<M>(key);
            else
              return false;
          } else {
            return fd.name == key;
          }
        }(f)));
      },
      T::kJsonFields);
}

template <class T>
void WriteFields(Writer& w, const T& v) {
  std::apply(
      [&](const auto&... f) {
        (..., [&](const auto& fd) {
          using M = typename FieldTraits<std::remove_cvref_t<decltype(fd)>>::Member;
          const M& m = v.*(fd.member);
          if constexpr (std::is_same_v<M, Extra>) {
            for (const auto& mem : m.members) {
              if (DeclaresName<T>(mem.key)) continue;
              w.Key(mem.key);
              WriteDom(w, mem.value);
            }
          } else {
            if constexpr (HasFields<M>) {
              if (fd.embed) {
                WriteFields(w, m);
                return;
              }
            }
            if ((fd.flags & kOmitEmpty) && IsEmpty(m)) return;
            w.Key(fd.name);
            WriteValue(w, m, fd.flags);
          }
        }(f));
      },
      T::kJsonFields);
}

template <class M>
void WriteMapValue(Writer& w, const M& m) {
  using K = typename M::key_type;
  static_assert(
      std::is_same_v<typename M::key_compare, std::less<K>> || std::is_same_v<typename M::key_compare, std::less<>>,
      "map members are written in byte order of their keys: use std::less");
  w.BeginObject();
  if constexpr (std::is_same_v<K, std::string>) {
    for (const auto& [k, val] : m) {
      w.Key(k);
      WriteValue(w, val, 0);
    }
  } else {
    static_assert(IntegerType<K>, "map keys must be text or integers");
    // Keys are written as decimal text and sorted as text.
    std::vector<std::pair<std::string, const typename M::mapped_type*>> keyed;
    keyed.reserve(m.size());
    for (const auto& [k, val] : m) keyed.emplace_back(std::to_string(k), &val);
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [k, val] : keyed) {
      w.Key(k);
      WriteValue(w, *val, 0);
    }
  }
  w.EndObject();
}

template <class T>
void WriteValue(Writer& w, const T& v, unsigned flags) {
  if constexpr (HasToJson<T>) {
    Error e = v.ToJson(w);
    if (e) w.Fail(std::move(e));
  } else if constexpr (std::is_same_v<T, Value>) {
    WriteDom(w, v);
  } else if constexpr (std::is_same_v<T, Raw>) {
    if (v.text.empty())
      w.Null();
    else if (v.encoded)
      w.EncodedValue(v.text);
    else
      w.RawValue(v.text);
  } else if constexpr (std::is_same_v<T, Time>) {
    w.Sep();
    w.out() += '"';
    AppendRFC3339(w.out(), v);
    w.out() += '"';
    w.EndValue();
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    w.String(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_enum_v<T>) {
    WriteValue(w, static_cast<std::underlying_type_t<T>>(v), flags);
  } else if constexpr (IntegerType<T>) {
    if constexpr (std::is_signed_v<T>)
      w.Int(v);
    else
      w.Uint(v);
  } else if constexpr (std::is_same_v<T, float>) {
    w.Float(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.Double(static_cast<double>(v));
  } else if constexpr (kIsBytes<T>) {
    if (v.empty() && !(flags & kEmptyNotNull)) {
      w.Null();
    } else {
      w.Base64(v.data(), v.size());
    }
  } else if constexpr (IsStdArray<T>::value) {
    w.BeginArray();
    for (const auto& e : v) WriteValue(w, e, 0);
    w.EndArray();
  } else if constexpr (IsVector<T>::value) {
    if (v.empty() && !(flags & kEmptyNotNull)) {
      w.Null();
    } else {
      w.BeginArray();
      for (const auto& e : v) WriteValue(w, e, 0);
      w.EndArray();
    }
  } else if constexpr (IsOptional<T>::value || IsUniquePtr<T>::value) {
    // A set optional holding an empty list, map or byte string was set: write it as such.
    if (v)
      WriteValue(w, *v, kEmptyNotNull);
    else
      w.Null();
  } else if constexpr (IsMap<T>::value) {
    if (v.empty() && !(flags & kEmptyNotNull))
      w.Null();
    else
      WriteMapValue(w, v);
  } else if constexpr (HasFields<T>) {
    WriteRecord(w, v);
  } else {
    static_assert(sizeof(T) == 0, "type has no JSON form: declare kJsonFields or ToJson/FromJson");
  }
}

// ---- reading ------------------------------------------------------------------

class Ctx {
 public:
  Ctx(const Doc& doc, const DecodeOptions& opts) : doc(doc), opts(opts) {}

  const Doc& doc;
  const DecodeOptions& opts;
  Error err;

  struct Seg {
    std::string_view key;  // a member name or map key, or
    int64_t index;         // an array index when >= 0
  };
  // The path to the value being read, outermost first: its first kNearPath segments in `near`
  // (every member read pushes and pops one, so that must cost next to nothing), deeper ones in
  // `deeper`.
  static constexpr size_t kNearPath = 16;
  Seg near[kNearPath];
  std::vector<Seg> deeper;
  size_t depth = 0;

  void PushKey(std::string_view k) { Push({k, -1}); }
  void PushIndex(size_t i) { Push({{}, static_cast<int64_t>(i)}); }
  void Push(Seg s) {
    if (depth < kNearPath) [[likely]]
      near[depth] = s;
    else
      deeper.push_back(s);
    depth++;
  }
  void Pop() {
    depth--;
    if (depth >= kNearPath) [[unlikely]]
      deeper.pop_back();
  }

  std::string PathString() const;
  // Records a binding error at the current path; always false.
  bool Fail(const Sentinel& kind, std::string detail);
  // "cannot read <kind> into <type>".
  bool TypeMismatch(NodeKind got, const char* type);
  // Records an error from elsewhere (a time parser): wrapped with the path.
  bool FailWrapped(Error e);
  // Records an error unchanged (the hooks' errors).
  bool FailRaw(Error e) {
    err = std::move(e);
    return false;
  }
};

template <class T>
bool ReadValue(Ctx& c, uint32_t i, T& out);

template <class T>
bool ReadRecord(Ctx& c, uint32_t i, T& out);

// Tries the field table of T (and embedded records) for member `key`: 1 read, 0 no such
// member, -1 error. `fold` selects the ASCII case-insensitive pass.
template <class T, size_t N>
int ReadMember(Ctx& c, std::string_view key, uint32_t vi, T& out, bool fold, bool* seen);

template <class T>
constexpr size_t kFieldCount = std::tuple_size_v<FieldsTuple<T>>;

// The "seen" table of a record covers its own members and, in their place, those of each
// embedded record, so that a required member of an embedded record is checked too.
template <class T>
consteval size_t FlatCount();

template <class T, size_t I>
consteval size_t FlatSize() {
  using M = typename FieldTraits<std::tuple_element_t<I, FieldsTuple<T>>>::Member;
  if constexpr (HasFields<M>) {
    if (std::get<I>(T::kJsonFields).embed) return FlatCount<M>();
  }
  return 1;
}

template <class T>
consteval size_t FlatCount() {
  return []<size_t... I>(std::index_sequence<I...>) { return (size_t{0} + ... + FlatSize<T, I>()); }
  (std::make_index_sequence<kFieldCount<T>>{});
}

// Where member I's entries start in T's seen table.
template <class T, size_t I>
consteval size_t FlatOffset() {
  return []<size_t... J>(std::index_sequence<J...>) { return (size_t{0} + ... + FlatSize<T, J>()); }
  (std::make_index_sequence<I>{});
}

template <class T>
consteval bool AnyRequired() {
  return []<size_t... I>(std::index_sequence<I...>) {
    return (false || ... || [] {
      using M = typename FieldTraits<std::tuple_element_t<I, FieldsTuple<T>>>::Member;
      constexpr auto fd = std::get<I>(T::kJsonFields);
      if constexpr (HasFields<M>) {
        if (fd.embed) return AnyRequired<M>();
      }
      return (fd.flags & kRequired) != 0;
    }());
  }
  (std::make_index_sequence<kFieldCount<T>>{});
}

// Fails at the first required member (own or embedded) not seen.
template <class T>
bool CheckRequired(Ctx& c, const bool* seen) {
  bool ok = true;
  [&]<size_t... I>(std::index_sequence<I...>) {
    (void)(... || [&](const auto& fd, size_t at) {
      using M = typename FieldTraits<std::remove_cvref_t<decltype(fd)>>::Member;
      if constexpr (HasFields<M>) {
        if (fd.embed) {
          ok = CheckRequired<M>(c, seen + at);
          return !ok;
        }
      }
      if ((fd.flags & kRequired) && !seen[at]) {
        c.PushKey(fd.name);
        c.Fail(ErrMissing, "missing required member");
        c.Pop();
        ok = false;
        return true;
      }
      return false;
    }(std::get<I>(T::kJsonFields), FlatOffset<T, I>()));
  }
  (std::make_index_sequence<kFieldCount<T>>{});
  return ok;
}

// Reads member value vi into field fd of `out` (its entry in the seen table: seen_at).
template <class T, class FD>
int ReadField(Ctx& c, const FD& fd, uint32_t vi, T& out, bool* seen_at) {
  if (seen_at) *seen_at = true;
  if ((fd.flags & kRequired) && c.doc.nodes[vi].kind == NodeKind::Null) {
    c.PushKey(fd.name);
    c.Fail(ErrMissing, "null for required member");
    c.Pop();
    return -1;
  }
  c.PushKey(fd.name);
  bool ok = ReadValue(c, vi, out.*(fd.member));
  c.Pop();
  return ok ? 1 : -1;
}

template <class T, size_t N>
int ReadMember(Ctx& c, std::string_view key, uint32_t vi, T& out, bool fold, bool* seen) {
  int result = 0;
  [&]<size_t... I>(std::index_sequence<I...>) {
    (void)(... || [&](const auto& fd, size_t idx) {
      using M = typename FieldTraits<std::remove_cvref_t<decltype(fd)>>::Member;
      if constexpr (std::is_same_v<M, Extra>) {
        return false;
      } else {
        if constexpr (HasFields<M>) {
          if (fd.embed) {
            int r = ReadMember<M, kFieldCount<M>>(c, key, vi, out.*(fd.member), fold, seen ? seen + idx : nullptr);
            if (r != 0) result = r;
            return r != 0;
          }
        }
        if (fd.embed) return false;
        if (!(fold ? EqualFoldASCII(fd.name, key) : fd.name == key)) return false;
        result = ReadField(c, fd, vi, out, seen ? seen + idx : nullptr);
        return true;
      }
    }(std::get<I>(T::kJsonFields), FlatOffset<T, I>()));
  }
  (std::make_index_sequence<N>{});
  return result;
}

// The names of T's members in declared order, for records that embed none: each member is
// then matched by name among T's own fields alone, and its place in the table is its place in
// the seen table.
struct FieldName {
  std::string_view name;
  bool named = false;  // false: the catch-all, which no member name matches
};
template <class T>
consteval bool HasEmbedded() {
  return []<size_t... I>(std::index_sequence<I...>) { return (false || ... || std::get<I>(T::kJsonFields).embed); }
  (std::make_index_sequence<kFieldCount<T>>{});
}
template <class T>
constexpr auto kFieldNames = [] {
  std::array<FieldName, kFieldCount<T>> names{};
  [&]<size_t... I>(std::index_sequence<I...>) {
    ((names[I] = {std::get<I>(T::kJsonFields).name,
                  !std::is_same_v<typename FieldTraits<std::tuple_element_t<I, FieldsTuple<T>>>::Member, Extra>}),
     ...);
  }
  (std::make_index_sequence<kFieldCount<T>>{});
  return names;
}();
// Whether T embeds no record and no two of its members share a name: then the first member of
// T named `key` is the only one, wherever the search for it starts.
template <class T>
consteval bool NamesAlone() {
  if (HasEmbedded<T>()) return false;
  const auto& names = kFieldNames<T>;
  for (size_t i = 0; i < names.size(); i++) {
    for (size_t j = i + 1; j < names.size(); j++) {
      if (names[i].named && names[j].named && names[i].name == names[j].name) return false;
    }
  }
  return true;
}

// Reads member value vi into T's field number idx.
template <class T>
int ReadFieldAt(Ctx& c, size_t idx, uint32_t vi, T& out, bool* seen) {
  int result = 0;
  [&]<size_t... I>(std::index_sequence<I...>) {
    (void)(... || [&](const auto& fd, size_t at) {
      using M = typename FieldTraits<std::remove_cvref_t<decltype(fd)>>::Member;
      if constexpr (std::is_same_v<M, Extra>) {
        return false;
      } else {
        if (at != idx) return false;
        result = ReadField(c, fd, vi, out, seen ? seen + at : nullptr);
        return true;
      }
    }(std::get<I>(T::kJsonFields), I));
  }
  (std::make_index_sequence<kFieldCount<T>>{});
  return result;
}

// ReadMember's exact pass for records whose names stand alone (NamesAlone): members mostly come
// in declared order, so the field after the last one read (`next`) is tried first.
template <class T>
int ReadMemberInOrder(Ctx& c, std::string_view key, uint32_t vi, T& out, bool* seen, size_t& next) {
  const auto& names = kFieldNames<T>;
  size_t idx = names.size();
  if (next < names.size() && names[next].named && names[next].name == key) {
    idx = next;
  } else {
    for (size_t i = 0; i < names.size(); i++) {
      if (names[i].named && names[i].name == key) {
        idx = i;
        break;
      }
    }
    if (idx == names.size()) return 0;
  }
  next = idx + 1;
  return ReadFieldAt(c, idx, vi, out, seen);
}

template <class T>
Extra* ExtraOf(T& out) {
  Extra* found = nullptr;
  std::apply(
      [&](const auto&... f) {
        (..., [&](const auto& fd) {
          using M = typename FieldTraits<std::remove_cvref_t<decltype(fd)>>::Member;
          if constexpr (std::is_same_v<M, Extra>) found = &(out.*(fd.member));
        }(f));
      },
      T::kJsonFields);
  return found;
}

template <class T>
bool ReadRecord(Ctx& c, uint32_t i, T& out) {
  constexpr size_t N = kFieldCount<T>;
  const Node& obj = c.doc.nodes[i];
  bool seen_store[FlatCount<T>() > 0 ? FlatCount<T>() : 1] = {};
  bool* seen = AnyRequired<T>() ? seen_store : nullptr;
  Extra* extra = ExtraOf(out);
  if (extra) extra->members.clear();
  uint32_t j = i + 1;
  [[maybe_unused]] size_t next = 0;
  for (uint32_t m = 0; m < obj.a; m++) {
    std::string_view key = c.doc.Str(c.doc.nodes[j]);
    const uint32_t vi = j + 1;
    int r;
    if constexpr (NamesAlone<T>())
      r = ReadMemberInOrder(c, key, vi, out, seen, next);
    else
      r = ReadMember<T, N>(c, key, vi, out, false, seen);
    if (r == 0 && !c.opts.case_sensitive) r = ReadMember<T, N>(c, key, vi, out, true, seen);
    if (r < 0) return false;
    if (r == 0 && extra) extra->members.push_back({std::string(key), BuildValue(c.doc, vi)});
    j = c.doc.Next(vi);
  }
  if constexpr (AnyRequired<T>()) return CheckRequired<T>(c, seen);
  return true;
}

template <class I>
bool ReadInteger(Ctx& c, const Node& n, I& out) {
  std::string_view lit = c.doc.Num(n);
  if constexpr (std::is_signed_v<I>) {
    int64_t v;
    if (!ParseInt64(lit, v) || v < std::numeric_limits<I>::min() || v > std::numeric_limits<I>::max()) {
      return c.Fail(ErrRange, "cannot read number " + std::string(lit) + " into " + TypeName<I>());
    }
    out = static_cast<I>(v);
  } else {
    uint64_t v;
    if (!ParseUint64(lit, v) || v > std::numeric_limits<I>::max()) {
      return c.Fail(ErrRange, "cannot read number " + std::string(lit) + " into " + TypeName<I>());
    }
    out = static_cast<I>(v);
  }
  return true;
}

template <class K>
bool ReadMapKey(Ctx& c, std::string_view key, K& out) {
  if constexpr (std::is_same_v<K, std::string>) {
    out.assign(key);
    return true;
  } else {
    static_assert(IntegerType<K>, "map keys must be text or integers");
    // Decimal digits with an optional sign ('+' or '-'; '-' only for signed keys).
    bool ok = !key.empty();
    std::string_view digits = key;
    bool neg = false;
    if (ok && (digits[0] == '+' || digits[0] == '-')) {
      neg = digits[0] == '-';
      digits.remove_prefix(1);
    }
    ok = ok && !digits.empty() &&
         std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    if constexpr (std::is_signed_v<K>) {
      int64_t v = 0;
      std::string lit = neg ? "-" + std::string(digits) : std::string(digits);
      if (ok && ParseInt64(lit, v) && v >= std::numeric_limits<K>::min() && v <= std::numeric_limits<K>::max()) {
        out = static_cast<K>(v);
        return true;
      }
    } else {
      uint64_t v = 0;
      if (ok && !neg && ParseUint64(digits, v) && v <= std::numeric_limits<K>::max()) {
        out = static_cast<K>(v);
        return true;
      }
    }
    return c.Fail(ErrType, "cannot read map key " + Quote(key) + " into " + TypeName<K>());
  }
}

template <class T>
bool ReadValue(Ctx& c, uint32_t i, T& out) {
  const Node& n = c.doc.nodes[i];
  const bool null = n.kind == NodeKind::Null;
  if constexpr (HasFromJsonValue<T>) {
    if (null) return true;
    Error e = out.FromJson(BuildValue(c.doc, i));
    return e ? c.FailRaw(std::move(e)) : true;
  } else if constexpr (HasFromJsonText<T>) {
    if (null) return true;
    Error e = out.FromJson(c.doc.Text(n));
    return e ? c.FailRaw(std::move(e)) : true;
  } else if constexpr (std::is_same_v<T, Value>) {
    out = BuildValue(c.doc, i);
    return true;
  } else if constexpr (std::is_same_v<T, Raw>) {
    out.text.assign(c.doc.Text(n));
    return true;
  } else if constexpr (std::is_same_v<T, Time>) {
    if (null) return true;
    if (n.kind != NodeKind::String) return c.TypeMismatch(n.kind, "time");
    auto t = ParseRFC3339(c.doc.Str(n));
    if (!t) return c.FailWrapped(std::move(t.error()));
    out = *t;
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (null) return true;
    if (n.kind != NodeKind::String) return c.TypeMismatch(n.kind, "string");
    out.assign(c.doc.Str(n));
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (null) return true;
    if (n.kind == NodeKind::True)
      out = true;
    else if (n.kind == NodeKind::False)
      out = false;
    else
      return c.TypeMismatch(n.kind, "bool");
    return true;
  } else if constexpr (std::is_enum_v<T>) {
    std::underlying_type_t<T> u = static_cast<std::underlying_type_t<T>>(out);
    if (!ReadValue(c, i, u)) return false;
    out = static_cast<T>(u);
    return true;
  } else if constexpr (IntegerType<T>) {
    if (null) return true;
    if (n.kind != NodeKind::Number) return c.TypeMismatch(n.kind, TypeName<T>());
    return ReadInteger(c, n, out);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (null) return true;
    if (n.kind != NodeKind::Number) return c.TypeMismatch(n.kind, TypeName<T>());
    bool ok;
    if constexpr (std::is_same_v<T, float>) {
      ok = ParseFloat(c.doc.Num(n), out);
    } else {
      double d;
      ok = ParseDouble(c.doc.Num(n), d);
      if (ok) out = static_cast<T>(d);
    }
    if (!ok) return c.Fail(ErrRange, "cannot read number " + std::string(c.doc.Num(n)) + " into " + TypeName<T>());
    return true;
  } else if constexpr (kIsBytes<T>) {
    if (null) {
      out.clear();
      return true;
    }
    if (n.kind == NodeKind::String) {
      if (!DecodeBase64(c.doc.Str(n), out)) return c.Fail(ErrBase64, "illegal base64 data");
      return true;
    }
    if (n.kind == NodeKind::Array) {
      std::vector<uint8_t> bytes;
      bytes.reserve(n.a);
      uint32_t j = i + 1;
      for (uint32_t k = 0; k < n.a; k++) {
        uint8_t b = 0;
        c.PushIndex(k);
        bool ok = ReadValue(c, j, b);
        c.Pop();
        if (!ok) return false;
        bytes.push_back(b);
        j = c.doc.Next(j);
      }
      out = std::move(bytes);
      return true;
    }
    return c.TypeMismatch(n.kind, "byte string");
  } else if constexpr (IsStdArray<T>::value) {
    if (null) return true;
    if (n.kind != NodeKind::Array) return c.TypeMismatch(n.kind, "fixed-length array");
    if (n.a != std::tuple_size_v<T>) {
      return c.Fail(ErrLength, "cannot read array of " + std::to_string(n.a) + " elements into array of " +
                                   std::to_string(std::tuple_size_v<T>));
    }
    uint32_t j = i + 1;
    for (size_t k = 0; k < std::tuple_size_v<T>; k++) {
      c.PushIndex(k);
      bool ok = ReadValue(c, j, out[k]);
      c.Pop();
      if (!ok) return false;
      j = c.doc.Next(j);
    }
    return true;
  } else if constexpr (IsVector<T>::value) {
    if (null) {
      out.clear();
      return true;
    }
    if (n.kind != NodeKind::Array) return c.TypeMismatch(n.kind, "list");
    out.clear();
    out.reserve(n.a);
    uint32_t j = i + 1;
    for (uint32_t k = 0; k < n.a; k++) {
      out.emplace_back();
      c.PushIndex(k);
      bool ok = ReadValue(c, j, out.back());
      c.Pop();
      if (!ok) return false;
      j = c.doc.Next(j);
    }
    return true;
  } else if constexpr (IsOptional<T>::value) {
    if (null) {
      out.reset();
      return true;
    }
    if (!out) out.emplace();
    return ReadValue(c, i, *out);
  } else if constexpr (IsUniquePtr<T>::value) {
    if (null) {
      out.reset();
      return true;
    }
    if (!out) out = std::make_unique<typename T::element_type>();
    return ReadValue(c, i, *out);
  } else if constexpr (IsMap<T>::value) {
    if (null) {
      out.clear();
      return true;
    }
    if (n.kind != NodeKind::Object) return c.TypeMismatch(n.kind, "map");
    uint32_t j = i + 1;
    for (uint32_t m = 0; m < n.a; m++) {
      std::string_view key = c.doc.Str(c.doc.nodes[j]);
      typename T::key_type k{};
      c.PushKey(key);
      if (!ReadMapKey(c, key, k)) return false;
      typename T::mapped_type val{};
      bool ok = ReadValue(c, j + 1, val);
      c.Pop();
      if (!ok) return false;
      out.insert_or_assign(std::move(k), std::move(val));
      j = c.doc.Next(j + 1);
    }
    return true;
  } else if constexpr (HasFields<T>) {
    if (null) return true;
    if (n.kind != NodeKind::Object) return c.TypeMismatch(n.kind, "object");
    return ReadRecord(c, i, out);
  } else {
    static_assert(sizeof(T) == 0, "type has no JSON form: declare kJsonFields or ToJson/FromJson");
  }
}

}  // namespace vn::json::detail

namespace vn::json {

template <class T>
void Writer::Write(const T& v) {
  detail::WriteValue(*this, v, 0);
}

template <class T>
Error EncodeTo(std::string& out, const T& v, WriteOptions options) {
  Writer w(out, options);
  w.Write(v);
  return w.error();
}

template <class T>
Error EncodeInPieces(const T& v, size_t piece, const Writer::Sink& sink) {
  std::string buf;
  Writer w(buf, piece, sink);
  w.Write(v);
  w.Flush();
  return w.error();
}

template <class T>
Result<std::string> Encode(const T& v) {
  // Write into the thread's warm buffer and hand out an exact-size copy: large outputs then
  // cost one allocation instead of a series of growing ones. A buffer too large to be kept is
  // handed out itself: copying it would only add a second multi-megabyte text for a moment.
  std::string buf = detail::TakeScratch();
  Error e = EncodeTo(buf, v);
  if (e) {
    detail::ReturnScratch(std::move(buf));
    return Unexpected(std::move(e));
  }
  if (buf.capacity() > detail::kScratchKeepBytes) return buf;
  std::string out(buf);
  detail::ReturnScratch(std::move(buf));
  return out;
}

template <class T>
Error Decode(std::string_view json, T& out, const DecodeOptions& opts) {
  detail::DocLease doc(opts.wipe);
  VN_CHECK(detail::ParseDoc(json, opts, *doc));
  detail::Ctx c(*doc, opts);
  if (!detail::ReadValue(c, 0, out)) return std::move(c.err);
  return {};
}

template <class T>
Result<T> Decode(std::string_view json, const DecodeOptions& opts) {
  T out{};
  Error e = Decode(json, out, opts);
  if (e) return Unexpected(std::move(e));
  return out;
}

template <class T>
Result<Value> ToValue(const T& v) {
  VN_TRY(std::string text, Encode(v));
  return Parse(text);
}

template <class T>
Error FromValue(const Value& v, T& out, const DecodeOptions& opts) {
  VN_TRY(std::string text, Encode(v));
  return Decode(text, out, opts);
}

}  // namespace vn::json
