// Equality and hashing of the passwords protocol's records, member by member over their field
// tables (kJsonFields), so that a record's members are listed once, for reading, writing and
// comparing alike.
//
// - points in time compare as instants: "2024-05-01T10:20:30Z" and "2024-05-01T12:20:30+02:00"
//   are one time (vn::Time's own == also compares the zone offset);
// - an absent optional equals only an absent one; lists compare element by element in order;
//   maps entry by entry;
// - nested records compare by their own field tables, embedded ones included;
// - everything else by its ==.
//
// The hash combines the same members in the same order; an optional adds a presence flag and,
// when present, its value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/json/json.h"
#include "base/time.h"

namespace vn::app::wire {

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};

inline void Mix(size_t& h, size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); }

}  // namespace detail

template <class T>
bool Same(const T& a, const T& b);
template <class T>
void HashInto(size_t& h, const T& v);

// Member by member over T's field table.
template <class T>
bool SameFields(const T& a, const T& b) {
  return std::apply([&](const auto&... f) { return (... && Same(a.*(f.member), b.*(f.member))); }, T::kJsonFields);
}

template <class T>
void HashFields(size_t& h, const T& v) {
  std::apply([&](const auto&... f) { (..., HashInto(h, v.*(f.member))); }, T::kJsonFields);
}

template <class T>
bool Same(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, Time>) {
    return a.unix_nanos == b.unix_nanos;
  } else if constexpr (detail::IsOptional<T>::value) {
    return a.has_value() == b.has_value() && (!a || Same(*a, *b));
  } else if constexpr (detail::IsVector<T>::value) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
      if (!Same(a[i], b[i])) return false;
    return true;
  } else if constexpr (detail::IsMap<T>::value) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
      if (!(i->first == j->first) || !Same(i->second, j->second)) return false;
    return true;
  } else if constexpr (json::detail::HasFields<T>) {
    return SameFields(a, b);
  } else {
    return a == b;
  }
}

template <class T>
void HashInto(size_t& h, const T& v) {
  if constexpr (std::is_same_v<T, Time>) {
    detail::Mix(h, std::hash<int64_t>{}(v.unix_nanos));
  } else if constexpr (detail::IsOptional<T>::value) {
    detail::Mix(h, v.has_value());
    if (v) HashInto(h, *v);
  } else if constexpr (detail::IsVector<T>::value) {
    detail::Mix(h, v.size());
    for (const auto& e : v) HashInto(h, e);
  } else if constexpr (detail::IsMap<T>::value) {
    detail::Mix(h, v.size());
    for (const auto& [k, e] : v) {
      HashInto(h, k);
      HashInto(h, e);
    }
  } else if constexpr (json::detail::HasFields<T>) {
    HashFields(h, v);
  } else {
    detail::Mix(h, std::hash<T>{}(v));
  }
}

// The hash of a record over its field table.
template <class T>
size_t Hash(const T& v) {
  size_t h = 0;
  HashFields(h, v);
  return h;
}

}  // namespace vn::app::wire
