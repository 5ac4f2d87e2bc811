#pragma once
// Records as field tables. A record type declares its name and its fields in
// declared order; Codec<T> is then defined for it:
//
//   struct Age {
//     std::uint64_t secs = 0;
//     std::uint32_t nanos = 0;
//     static constexpr std::string_view record_name = "Age";
//     static constexpr auto fields() {
//       return std::tuple{record::field("secs", &Age::secs),
//                         record::field("nanos", &Age::nanos)};
//     }
//   };
//
// Writing: the named form is a map of the field names (as str) to the values,
// the positional form an array of the values, both in declared order, every
// field written (an absent optional as nil) unless it carries SKIP_IF_ABSENT.
// Nested records follow the same form.
//
// Reading accepts both forms whatever wrote them:
// - map: a key is a field name as str or bin (compared as bytes), or the
//   field's position as an unsigned integer (an integer in a signed encoding is
//   refused: "invalid type: integer `1`, expected field identifier"); other
//   names and positions are skipped with their values; a field met twice fails
//   at once with "duplicate field `x`"; after the last entry the first missing
//   field that is not optional fails with "missing field `x`". A
//   std::optional field with its type's own codec, or one marked DEFAULT, reads
//   as absent/default when missing.
// - array: exactly the field count. Fewer: "invalid length k, expected struct
//   Name with N elements" (after reading k; a DEFAULT field may be left out at
//   the end); more: "array had incorrect length, expected N" after reading N.
//   A bin is read as the array of its bytes.
// - anything else: "invalid type: <found>, expected struct Name".
// After reading, `static Status after_read(T&)` runs when the record has one
// (for rules that a read value must meet; its error fails the read).
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "record/codec.h"

namespace record {

enum class Flags : unsigned {
  NONE = 0,
  DEFAULT = 1,         // a missing field reads as the member's default value
  SKIP_IF_ABSENT = 3,  // an empty std::optional is left out when writing (implies DEFAULT)
};
constexpr Flags NONE = Flags::NONE;
constexpr Flags DEFAULT = Flags::DEFAULT;
constexpr Flags SKIP_IF_ABSENT = Flags::SKIP_IF_ABSENT;
constexpr bool has_flag(Flags f, Flags bit) {
  return (static_cast<unsigned>(f) & static_cast<unsigned>(bit)) == static_cast<unsigned>(bit);
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class Owner, class M, class C>
struct Field {
  using owner_type = Owner;
  using member_type = M;
  using codec = C;
  std::string_view name;
  M Owner::*member;
  Flags flags = NONE;

  constexpr bool missing_allowed() const {
    return has_flag(flags, DEFAULT) ||
           (is_optional<M>::value && std::is_same_v<C, Codec<M>>);
  }
  bool skipped(const Owner& o) const {
    if constexpr (is_optional<M>::value) {
      return has_flag(flags, SKIP_IF_ABSENT) && !(o.*member).has_value();
    } else {
      return false;
    }
  }
};

// A field with its type's own codec.
template <class Owner, class M>
constexpr auto field(std::string_view name, M Owner::*member, Flags flags = NONE) {
  return Field<Owner, M, Codec<M>>{name, member, flags};
}
// A field with a codec of its own (for example a fixed-size or bounded codec).
template <class Owner, class M, class C>
  requires(!std::is_same_v<C, Flags>)
constexpr auto field(std::string_view name, M Owner::*member, C, Flags flags = NONE) {
  return Field<Owner, M, C>{name, member, flags};
}

template <class T>
concept Record = requires {
  T::fields();
  T::record_name;
};

namespace detail {

template <class Tuple, class F, std::size_t... I>
constexpr void for_each_field(const Tuple& t, F&& f, std::index_sequence<I...>) {
  (f(std::get<I>(t), std::integral_constant<std::size_t, I>{}), ...);
}
template <class Tuple, class F>
constexpr void for_each_field(const Tuple& t, F&& f) {
  for_each_field(t, f, std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}
// Calls f(field) for the field at run-time index i.
template <class Tuple, class F, std::size_t... I>
Status with_field(const Tuple& t, std::size_t i, F&& f, std::index_sequence<I...>) {
  Status s;
  (void)(((i == I ? (s = f(std::get<I>(t)), true) : false) || ...));
  return s;
}
template <class Tuple, class F>
Status with_field(const Tuple& t, std::size_t i, F&& f) {
  return with_field(t, i, f, std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

template <class T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<decltype(T::fields())>;
}

// A map key naming a field: its index, or nullopt for a key to skip.
Result<std::optional<std::size_t>> read_field_key(msgpack::Reader& r,
                                                  std::span<const std::string_view> names);

}  // namespace detail

template <Record T>
void write_record(msgpack::Writer& w, const T& v, const WriteOptions& o) {
  constexpr auto fields = T::fields();
  std::size_t present = 0;
  detail::for_each_field(fields, [&](const auto& f, auto) { present += f.skipped(v) ? 0 : 1; });
  if (o.form == Form::Named) {
    w.map_header(present);
  } else {
    w.array_header(present);
  }
  detail::for_each_field(fields, [&](const auto& f, auto) {
    if (f.skipped(v)) return;
    if (o.form == Form::Named) w.str(f.name);
    using C = typename std::decay_t<decltype(f)>::codec;
    C::write(w, v.*(f.member), o);
  });
}

template <Record T>
Json record_to_json(const T& v) {
  constexpr auto fields = T::fields();
  Json j = Json::object();
  detail::for_each_field(fields, [&](const auto& f, auto) {
    if (f.skipped(v)) return;
    using C = typename std::decay_t<decltype(f)>::codec;
    j[std::string(f.name)] = C::to_json(v.*(f.member));
  });
  return j;
}

template <Record T>
constexpr auto field_names() {
  constexpr auto fields = T::fields();
  std::array<std::string_view, detail::field_count<T>()> names{};
  detail::for_each_field(fields, [&](const auto& f, auto i) { names[i] = f.name; });
  return names;
}

// Reads a record in either form; `name` is the record's name in error texts
// ("struct {name}"), or for a struct variant "struct variant E::V".
template <Record T>
Status read_record(msgpack::Reader& r, T& out, std::string_view expecting_name) {
  constexpr auto fields = T::fields();
  constexpr std::size_t N = detail::field_count<T>();
  auto fam = r.peek_family();
  if (!fam) return fail(fam.error());
  if (*fam == msgpack::Family::Map) {
    static constexpr auto names = field_names<T>();
    auto n = r.enter_map();
    if (!n) return fail(n.error());
    std::array<bool, N> seen{};
    for (std::uint32_t e = 0; e < *n; ++e) {
      auto idx = detail::read_field_key(r, names);
      if (!idx) return fail(idx.error());
      if (!*idx) {
        if (auto s = r.skip(); !s) return fail(s.error());
        continue;
      }
      std::size_t i = **idx;
      if (seen[i]) return fail(duplicate_field(names[i]));
      seen[i] = true;
      auto s = detail::with_field(fields, i, [&](const auto& f) -> Status {
        using C = typename std::decay_t<decltype(f)>::codec;
        return C::read(r, out.*(f.member));
      });
      if (!s) return s;
    }
    r.leave();
    Status missing;
    detail::for_each_field(fields, [&](const auto& f, auto i) {
      if (!missing || seen[i]) return;
      if (f.missing_allowed()) {
        out.*(f.member) = typename std::decay_t<decltype(f)>::member_type{};
      } else {
        missing = fail(missing_field(f.name));
      }
    });
    if (!missing) return missing;
  } else if (*fam == msgpack::Family::Array || *fam == msgpack::Family::Bin) {
    auto n = r.enter_array();
    if (!n) return fail(n.error());
    Status st;
    detail::for_each_field(fields, [&](const auto& f, auto i) {
      if (!st) return;
      if (i >= *n) {
        if (has_flag(f.flags, DEFAULT)) {
          out.*(f.member) = typename std::decay_t<decltype(f)>::member_type{};
        } else {
          st = fail(invalid_length(*n, struct_len_expecting(expecting_name, N)));
        }
        return;
      }
      using C = typename std::decay_t<decltype(f)>::codec;
      st = C::read(r, out.*(f.member));
    });
    if (!st) return st;
    if (*n > N) return fail(length_mismatch(N));
    r.leave();
  } else {
    return fail(type_error_here(r, struct_expecting(expecting_name)));
  }
  if constexpr (requires { T::after_read(out); }) return T::after_read(out);
  return {};
}

// Reads a record from JSON: an object keyed by field names (no positions) or
// an array of exactly the field count; more elements fail with "trailing
// characters".
template <Record T>
Status read_record_json(jsonio::Reader& r, T& out, std::string_view expecting_name) {
  constexpr auto fields = T::fields();
  constexpr std::size_t N = detail::field_count<T>();
  static constexpr auto names = field_names<T>();
  auto kind = r.peek();
  if (!kind) return fail(kind.error());
  if (*kind == jsonio::Kind::Object) {
    if (auto s = r.begin_object(); !s) return s;
    std::array<bool, N> seen{};
    while (true) {
      auto key = r.next_key();
      if (!key) return fail(key.error());
      if (!*key) break;
      std::size_t i = N;
      for (std::size_t k = 0; k < N; ++k) {
        if (names[k] == **key) i = k;
      }
      if (i == N) {
        if (auto s = r.skip(); !s) return s;
        continue;
      }
      if (seen[i]) return fail(duplicate_field(names[i]));
      seen[i] = true;
      auto s = detail::with_field(fields, i, [&](const auto& f) -> Status {
        using C = typename std::decay_t<decltype(f)>::codec;
        return C::read_json(r, out.*(f.member));
      });
      if (!s) return s;
    }
    Status missing;
    detail::for_each_field(fields, [&](const auto& f, auto i) {
      if (!missing || seen[i]) return;
      if (f.missing_allowed()) {
        out.*(f.member) = typename std::decay_t<decltype(f)>::member_type{};
      } else {
        missing = fail(missing_field(f.name));
      }
    });
    if (!missing) return missing;
  } else if (*kind == jsonio::Kind::Array) {
    if (auto s = r.begin_array(); !s) return s;
    Status st;
    bool ended = false;
    detail::for_each_field(fields, [&](const auto& f, auto i) {
      if (!st) return;
      if (!ended) {
        auto more = r.next_element();
        if (!more) {
          st = fail(more.error());
          return;
        }
        ended = !*more;
      }
      if (ended) {
        if (has_flag(f.flags, DEFAULT)) {
          out.*(f.member) = typename std::decay_t<decltype(f)>::member_type{};
        } else {
          st = fail(invalid_length(i, struct_len_expecting(expecting_name, N)));
        }
        return;
      }
      using C = typename std::decay_t<decltype(f)>::codec;
      st = C::read_json(r, out.*(f.member));
    });
    if (!st) return st;
    if (!ended) {
      if (auto s = r.end_sequence(); !s) return s;
    }
  } else {
    return fail(json_type_error(r, struct_expecting(expecting_name)));
  }
  if constexpr (requires { T::after_read(out); }) return T::after_read(out);
  return {};
}

template <Record T>
struct Codec<T> {
  static void write(msgpack::Writer& w, const T& v, const WriteOptions& o) { write_record(w, v, o); }
  static Status read(msgpack::Reader& r, T& out) { return read_record(r, out, T::record_name); }
  static Json to_json(const T& v) { return record_to_json(v); }
  static Status read_json(jsonio::Reader& r, T& out) { return read_record_json(r, out, T::record_name); }
};

}  // namespace record
