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
// field written (an absent optional as nil) unless it carries SKIP_IF_ABSENT
// (in the positional form only when no written field follows it).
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
// - array: exactly the field count, but that a DEFAULT field may be left out
//   when every field after it is too. Fewer: "invalid length k, expected
//   struct Name with N elements" (after reading what is there; k is the
//   position of the first field left out that is not DEFAULT); more: "array
//   had incorrect length, expected N" after reading N.
//   A bin is read as the array of its bytes.
// - anything else: "invalid type: <found>, expected struct Name".
// After reading, `static Status after_read(T&)` runs when the record has one
// (for rules that a read value must meet; its error fails the read).
//
// A record may change these rules with `static constexpr record::Rules rules()`
// (see Rules below), and keep the map entries it does not know with
// `static constexpr auto unknown_entries = &T::member`, a member of type
// record::UnknownEntries: such entries are read whole (any value but an
// extension type: "extension types are not accepted in unknown fields"), their
// key must be UTF-8 ("invalid type: byte array, expected a string key"), a
// repeated one keeps its first place and its last value; they are written
// back after the known fields, in the named form only.
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "msgpack/value.h"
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

// Reading rules of one record; every rule is off by default.
struct Rules {
  // Map keys must be names: a position fails as any other key that is no
  // name ("invalid type: integer `1`, expected field identifier").
  bool names_only = false;
  // Only the map form is read; an array fails as any other non-map value.
  bool map_only = false;
  // A name that is no field fails with "unknown field `x`, expected one of
  // `a`, `b`" (or "expected `a` or `b`"), a position past the last field with
  // "invalid value: integer `9`, expected field index 0 <= i < N".
  bool refuse_unknown = false;
  // A field left out takes its value in a default-constructed record (the
  // member's initialiser) rather than its type's default.
  bool record_defaults = false;
  // A map key that is no name (a position, or any other value) is passed over
  // with its value, as an unknown name is: fields are matched by name only.
  bool skip_keys_not_names = false;
  // An array longer than the field count has its surplus elements read and
  // passed over instead of failing the read.
  bool ignore_surplus_elements = false;
};

template <class T>
constexpr Rules rules_of() {
  if constexpr (requires { T::rules(); }) {
    return T::rules();
  } else {
    return Rules{};
  }
}

// The map entries of a record that name none of its fields, in the order met.
using UnknownEntries = std::vector<std::pair<std::string, msgpack::Value>>;

template <class T>
constexpr bool keeps_unknown() {
  return requires { T::unknown_entries; };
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

// A map key under a record's rules: the field's index, or nullopt for a key
// that names no field, with `unknown_name` set when that key is a name (a
// position past the last field, a key that is no name under
// skip_keys_not_names, and `passed_over` leave it empty: the value is
// skipped). `passed_over` is the tag of a tagged variant, which the
// variant's record does not read.
Result<std::optional<std::size_t>> read_field_key(msgpack::Reader& r, std::span<const std::string_view> names,
                                                  const Rules& rules, std::optional<std::string>& unknown_name,
                                                  std::optional<std::string_view> passed_over = std::nullopt);
// The error for a JSON member that names no field under refuse_unknown.
Error unknown_field_error(std::string_view name, std::span<const std::string_view> names);
// Reads an unknown entry's value and keeps it under `key`.
Status keep_unknown_entry(msgpack::Reader& r, std::string key, UnknownEntries& into);
Status keep_unknown_json_entry(jsonio::Reader& r, std::string key, UnknownEntries& into);
void write_unknown_entries(msgpack::Writer& w, const UnknownEntries& entries);

// The value a left-out field takes.
template <class T, class F>
auto left_out_value(const F& f) {
  using M = typename std::decay_t<decltype(f)>::member_type;
  if constexpr (rules_of<T>().record_defaults) {
    static const T defaults{};
    return M(defaults.*(f.member));
  } else {
    return M{};
  }
}

}  // namespace detail

// The parts of a record's two forms, shared with the tagged variants
// (tagged.h), which write their tag before the fields.
namespace detail {

// Entries of the named form: every field not skipped, then unknown entries.
template <Record T>
std::size_t named_entry_count(const T& v) {
  std::size_t present = 0;
  detail::for_each_field(T::fields(), [&](const auto& f, auto) { present += f.skipped(v) ? 0 : 1; });
  if constexpr (keeps_unknown<T>()) present += (v.*(T::unknown_entries)).size();
  return present;
}
template <Record T>
void write_named_entries(msgpack::Writer& w, const T& v, const WriteOptions& o) {
  detail::for_each_field(T::fields(), [&](const auto& f, auto) {
    if (f.skipped(v)) return;
    w.str(f.name);
    using C = typename std::decay_t<decltype(f)>::codec;
    C::write(w, v.*(f.member), o);
  });
  if constexpr (keeps_unknown<T>()) detail::write_unknown_entries(w, v.*(T::unknown_entries));
}
// Positions carry the meaning, so only trailing fields can be left out: an
// absent field before a written one is written as nil, or every later
// value would be read into the field before it.
template <Record T>
std::size_t positional_count(const T& v) {
  std::size_t count = 0;
  detail::for_each_field(T::fields(), [&](const auto& f, auto i) {
    if (!f.skipped(v)) count = i + 1;
  });
  return count;
}
template <Record T>
void write_positional_elements(msgpack::Writer& w, const T& v, const WriteOptions& o, std::size_t count) {
  detail::for_each_field(T::fields(), [&](const auto& f, auto i) {
    if (i >= count) return;
    using C = typename std::decay_t<decltype(f)>::codec;
    C::write(w, v.*(f.member), o);
  });
}

}  // namespace detail

template <Record T>
void write_record(msgpack::Writer& w, const T& v, const WriteOptions& o) {
  if (o.form == Form::Named) {
    w.map_header(detail::named_entry_count(v));
    detail::write_named_entries(w, v, o);
    return;
  }
  std::size_t count = detail::positional_count(v);
  w.array_header(count);
  detail::write_positional_elements(w, v, o, count);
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
  if constexpr (keeps_unknown<T>()) {
    for (const auto& [k, e] : v.*(T::unknown_entries)) j[k] = Codec<msgpack::Value>::to_json(e);
  }
  return j;
}

template <Record T>
constexpr auto field_names() {
  constexpr auto fields = T::fields();
  std::array<std::string_view, detail::field_count<T>()> names{};
  detail::for_each_field(fields, [&](const auto& f, auto i) { names[i] = f.name; });
  return names;
}

namespace detail {

// After the last entry of a map or JSON object: the first missing field that
// may not be left out fails; the others take their left-out values; then
// after_read.
template <Record T>
Status finish_named(T& out, const std::array<bool, field_count<T>()>& seen) {
  Status missing;
  for_each_field(T::fields(), [&](const auto& f, auto i) {
    if (!missing || seen[i]) return;
    if (f.missing_allowed()) {
      out.*(f.member) = left_out_value<T>(f);
    } else {
      missing = fail(missing_field(f.name));
    }
  });
  if (!missing) return missing;
  if constexpr (requires { T::after_read(out); }) return T::after_read(out);
  return {};
}

// The entries of a record's map, its header read (n entries): the fields,
// unknown entries kept or passed over, then the check for missing fields and
// after_read. `passed_over` names a key that is no field (a variant's tag).
template <Record T>
Status read_record_entries(msgpack::Reader& r, T& out, std::uint32_t n,
                           std::optional<std::string_view> passed_over = std::nullopt) {
  constexpr auto fields = T::fields();
  constexpr std::size_t N = detail::field_count<T>();
  constexpr Rules rules = rules_of<T>();
  static constexpr auto names = field_names<T>();
  if constexpr (keeps_unknown<T>()) (out.*(T::unknown_entries)).clear();
  std::array<bool, N> seen{};
  std::optional<std::string> unknown;
  for (std::uint32_t e = 0; e < n; ++e) {
    auto idx = detail::read_field_key(r, names, rules, unknown, passed_over);
    if (!idx) return fail(idx.error());
    if (!*idx) {
      if constexpr (keeps_unknown<T>()) {
        if (unknown) {
          if (auto s = detail::keep_unknown_entry(r, std::move(*unknown), out.*(T::unknown_entries)); !s) return s;
          continue;
        }
      }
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
  return finish_named(out, seen);
}

// The elements of a record's array, its header read (n elements left), then
// after_read; `expecting_name` as for read_record.
template <Record T>
Status read_record_elements(msgpack::Reader& r, T& out, std::uint32_t n, std::string_view expecting_name) {
  constexpr auto fields = T::fields();
  constexpr std::size_t N = detail::field_count<T>();
  constexpr Rules rules = rules_of<T>();
  if constexpr (keeps_unknown<T>()) (out.*(T::unknown_entries)).clear();
  Status st;
  detail::for_each_field(fields, [&](const auto& f, auto i) {
    if (!st) return;
    if (i >= n) {
      if (has_flag(f.flags, DEFAULT)) {
        out.*(f.member) = detail::left_out_value<T>(f);
      } else {
        // The position of the first field missing, as the JSON reader says.
        st = fail(invalid_length(i, struct_len_expecting(expecting_name, N)));
      }
      return;
    }
    using C = typename std::decay_t<decltype(f)>::codec;
    st = C::read(r, out.*(f.member));
  });
  if (!st) return st;
  if (n > N) {
    if constexpr (!rules.ignore_surplus_elements) return fail(length_mismatch(N));
    for (std::uint32_t e = N; e < n; ++e) {
      if (auto s = r.skip(); !s) return fail(s.error());
    }
  }
  r.leave();
  if constexpr (requires { T::after_read(out); }) return T::after_read(out);
  return {};
}

}  // namespace detail

// Reads a record in either form; `name` is the record's name in error texts
// ("struct {name}"), or for a struct variant "struct variant E::V".
template <Record T>
Status read_record(msgpack::Reader& r, T& out, std::string_view expecting_name) {
  constexpr Rules rules = rules_of<T>();
  auto fam = r.peek_family();
  if (!fam) return fail(fam.error());
  if (*fam == msgpack::Family::Map) {
    auto n = r.enter_map();
    if (!n) return fail(n.error());
    return detail::read_record_entries(r, out, *n);
  }
  if (!rules.map_only && (*fam == msgpack::Family::Array || *fam == msgpack::Family::Bin)) {
    auto n = r.enter_array();
    if (!n) return fail(n.error());
    return detail::read_record_elements(r, out, *n, expecting_name);
  }
  return fail(type_error_here(r, struct_expecting(expecting_name)));
}

namespace detail {

// The members of a record's JSON object, its brace read; `passed_over` as
// for read_record_entries.
template <Record T>
Status read_record_json_members(jsonio::Reader& r, T& out,
                                std::optional<std::string_view> passed_over = std::nullopt) {
  constexpr auto fields = T::fields();
  constexpr std::size_t N = detail::field_count<T>();
  constexpr Rules rules = rules_of<T>();
  static constexpr auto names = field_names<T>();
  if constexpr (keeps_unknown<T>()) (out.*(T::unknown_entries)).clear();
  std::array<bool, N> seen{};
  while (true) {
    auto key = r.next_key();
    if (!key) return fail(key.error());
    if (!*key) break;
    std::size_t i = N;
    if (!passed_over || **key != *passed_over) {
      for (std::size_t k = 0; k < N; ++k) {
        if (names[k] == **key) i = k;
      }
    }
    if (i == N) {
      if (passed_over && **key == *passed_over) {
        if (auto s = r.skip(); !s) return s;
        continue;
      }
      if constexpr (keeps_unknown<T>()) {
        if (auto s = detail::keep_unknown_json_entry(r, std::string(**key), out.*(T::unknown_entries)); !s) return s;
        continue;
      }
      if (rules.refuse_unknown) return fail(detail::unknown_field_error(**key, names));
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
  return finish_named(out, seen);
}

// The elements of a record's JSON array, its bracket (and any elements
// before the record's own) read; more elements than fields fail with
// "trailing characters".
template <Record T>
Status read_record_json_elements(jsonio::Reader& r, T& out, std::string_view expecting_name) {
  constexpr auto fields = T::fields();
  constexpr std::size_t N = detail::field_count<T>();
  if constexpr (keeps_unknown<T>()) (out.*(T::unknown_entries)).clear();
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
        out.*(f.member) = detail::left_out_value<T>(f);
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
  if constexpr (requires { T::after_read(out); }) return T::after_read(out);
  return {};
}

}  // namespace detail

// Reads a record from JSON: an object keyed by field names (no positions) or
// an array of exactly the field count; more elements fail with "trailing
// characters".
template <Record T>
Status read_record_json(jsonio::Reader& r, T& out, std::string_view expecting_name) {
  constexpr Rules rules = rules_of<T>();
  auto kind = r.peek();
  if (!kind) return fail(kind.error());
  if (*kind == jsonio::Kind::Object) {
    if (auto s = r.begin_object(); !s) return s;
    return detail::read_record_json_members(r, out);
  }
  if (!rules.map_only && *kind == jsonio::Kind::Array) {
    if (auto s = r.begin_array(); !s) return s;
    return detail::read_record_json_elements(r, out, expecting_name);
  }
  return fail(json_type_error(r, struct_expecting(expecting_name)));
}

template <Record T>
struct Codec<T> {
  static void write(msgpack::Writer& w, const T& v, const WriteOptions& o) { write_record(w, v, o); }
  static Status read(msgpack::Reader& r, T& out) { return read_record(r, out, T::record_name); }
  static Json to_json(const T& v) { return record_to_json(v); }
  static Status read_json(jsonio::Reader& r, T& out) { return read_record_json(r, out, T::record_name); }
};

}  // namespace record
