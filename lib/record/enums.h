#pragma once
// Enumerations, written by variant name.
//
// Without payload: a C++ enum with a name table.
//   enum class SourceType : std::uint8_t { Persistent, Ephemeral, Summary };
//   template <> struct record::EnumNames<SourceType> {
//     static constexpr std::string_view name = "SourceType";
//     static constexpr std::array<std::pair<std::string_view, SourceType>, 3> variants{{
//         {"Persistent", SourceType::Persistent}, {"Ephemeral", SourceType::Ephemeral},
//         {"Summary", SourceType::Summary}}};
//   };
//
// With payloads: a type derived from std::variant whose alternatives are, in
// declared order, the variants; a payload-free one derives from record::Unit,
// a one-value one is any type with a codec (record::Newtype<T, Tag> wraps a
// plain value), a struct variant is a record with `static constexpr bool
// struct_variant = true`.
//   struct SharedContext : record::Newtype<std::string, SharedContext> {};
//   struct OutOfBand : record::Unit {};
//   struct DiscoveryMethod : std::variant<SharedContext, Registry, OutOfBand> {
//     using variant::variant;
//   };
//   template <> struct record::EnumNames<DiscoveryMethod> {
//     static constexpr std::string_view name = "DiscoveryMethod";
//     static constexpr std::array<std::string_view, 3> names{"SharedContext", "Registry", "OutOfBand"};
//     // optional: extra names accepted on reading, and the list error texts give
//     static constexpr std::array<std::pair<std::string_view, std::size_t>, 1> aliases{{{"None", 2}}};
//     static constexpr std::array<std::string_view, 4> expected{"SharedContext", "Registry", "None", "OutOfBand"};
//   };
//
// Writing: a payload-free variant as its name (str / JSON string); a variant
// with payload as a one-entry map from its name to the payload (the payload
// follows the writer's form). Reading (MessagePack): the name as str or bin,
// the variant's index as an unsigned integer, or a one-entry map from either
// to the payload (nil for a payload-free variant). Errors:
//   unknown variant `X`, expected one of `A`, `B`, `C`
//   invalid value: integer `5`, expected variant index 0 <= i < 3
//   invalid type: unit variant, expected newtype variant   (payload variant named bare)
//   invalid type: <found>, expected variant identifier     (nil, arrays, signed integers...)
//   array had incorrect length, expected <n>               (a map of n != 1 entries)
//   invalid type: integer `7`, expected enum <Name>        (a byte of a bin read as an array)
// A name given as bin that is not UTF-8 is shown with U+FFFD replacements. In
// JSON, `static constexpr bool json_other_kind_is_syntax_error = true;` in the
// name table makes a number, array, boolean or null fail with "expected value".
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "record/fields.h"

namespace record {

template <class E>
struct EnumNames;

struct Unit {
  friend bool operator==(const Unit&, const Unit&) = default;
};

template <class T, class Tag>
struct Newtype {
  T value{};
  friend bool operator==(const Newtype&, const Newtype&) = default;
};

template <class T, class Tag>
struct Codec<Newtype<T, Tag>> {
  static void write(msgpack::Writer& w, const Newtype<T, Tag>& v, const WriteOptions& o) {
    Codec<T>::write(w, v.value, o);
  }
  static Status read(msgpack::Reader& r, Newtype<T, Tag>& out) { return Codec<T>::read(r, out.value); }
  static Json to_json(const Newtype<T, Tag>& v) { return Codec<T>::to_json(v.value); }
  static Status read_json(jsonio::Reader& r, Newtype<T, Tag>& out) { return Codec<T>::read_json(r, out.value); }
};
// Types derived from a Newtype (struct Registry : Newtype<std::string, Registry> {}).
template <class T>
  requires requires(T& t) { t.value; } && (!Record<T>) &&
           std::is_base_of_v<Newtype<decltype(T::value), T>, T> &&
           (!std::is_same_v<T, Newtype<decltype(T::value), T>>)
struct Codec<T> {
  using V = decltype(T::value);
  static void write(msgpack::Writer& w, const T& v, const WriteOptions& o) { Codec<V>::write(w, v.value, o); }
  static Status read(msgpack::Reader& r, T& out) { return Codec<V>::read(r, out.value); }
  static Json to_json(const T& v) { return Codec<V>::to_json(v.value); }
  static Status read_json(jsonio::Reader& r, T& out) { return Codec<V>::read_json(r, out.value); }
};

namespace detail {

// A variant named on the wire: its index, and whether a payload follows in a map.
struct VariantKey {
  std::size_t index = 0;
};

// Reads a variant identifier (str, bin or unsigned index).
Result<VariantKey> read_variant_key(msgpack::Reader& r, std::span<const std::string_view> names,
                                    std::span<const std::pair<std::string_view, std::size_t>> aliases,
                                    std::span<const std::string_view> expected);

template <class E>
constexpr auto alias_list() {
  if constexpr (requires { EnumNames<E>::aliases; }) {
    return std::span<const std::pair<std::string_view, std::size_t>>(EnumNames<E>::aliases);
  } else {
    return std::span<const std::pair<std::string_view, std::size_t>>();
  }
}

template <class... A>
std::variant<A...> variant_base(const std::variant<A...>&);

// JSON: the variant named by a string (`in_object` false) or by the key of a
// one-member object (the key already read). Looks the name up, or fails.
Result<std::size_t> json_variant_index(std::string_view name, std::span<const std::string_view> names,
                                       std::span<const std::pair<std::string_view, std::size_t>> aliases,
                                       std::span<const std::string_view> expected);

// Reads the start of an enumeration in JSON: a string (returns its index, no
// payload follows) or an object whose one key names the variant (returns the
// index with `in_object` set; the payload follows, then end_single_member_object).
struct JsonVariantStart {
  std::size_t index = 0;
  bool in_object = false;
};
Result<JsonVariantStart> json_variant_start(jsonio::Reader& r, std::string_view enum_name,
                                            std::span<const std::string_view> names,
                                            std::span<const std::pair<std::string_view, std::size_t>> aliases,
                                            std::span<const std::string_view> expected,
                                            bool other_kind_is_syntax_error = false);

// Whether a JSON value that is neither a string nor an object is refused as
// the JSON reader refuses an unexpected token ("expected value") instead of
// as a type error naming the enumeration.
template <class E>
constexpr bool json_other_kind_is_syntax_error() {
  if constexpr (requires { EnumNames<E>::json_other_kind_is_syntax_error; }) {
    return EnumNames<E>::json_other_kind_is_syntax_error;
  } else {
    return false;
  }
}

// "invalid type: integer `7`, expected enum E" for a byte of a bin read as an
// array: a bare number there names no variant, not even by its index.
inline Status refuse_bin_byte(const msgpack::Reader& r, std::string_view enum_name) {
  if (!r.at_bin_byte()) return {};
  return fail(type_error_here(r, "enum " + std::string(enum_name)));
}

}  // namespace detail

// ---- enumerations without payload ----
template <class E>
concept UnitEnum = std::is_enum_v<E> && requires { EnumNames<E>::variants; };

template <UnitEnum E>
struct Codec<E> {
  static constexpr std::size_t N = EnumNames<E>::variants.size();
  static constexpr auto names() {
    std::array<std::string_view, N> n{};
    for (std::size_t i = 0; i < N; ++i) n[i] = EnumNames<E>::variants[i].first;
    return n;
  }
  static constexpr auto expected_names() {
    if constexpr (requires { EnumNames<E>::expected; }) {
      return EnumNames<E>::expected;
    } else {
      return names();
    }
  }
  static std::string_view name_of(E v) {
    for (const auto& [n, e] : EnumNames<E>::variants) {
      if (e == v) return n;
    }
    return {};
  }
  static void write(msgpack::Writer& w, const E& v, const WriteOptions&) { w.str(name_of(v)); }
  static Status read(msgpack::Reader& r, E& out) {
    static constexpr auto ns = names();
    static constexpr auto ex = expected_names();
    if (auto s = detail::refuse_bin_byte(r, EnumNames<E>::name); !s) return s;
    auto fam = r.peek_family();
    if (!fam) return fail(fam.error());
    bool in_map = *fam == msgpack::Family::Map;
    if (in_map) {
      auto n = r.enter_map();
      if (!n) return fail(n.error());
      if (*n != 1) return fail(length_mismatch(*n));
    }
    auto k = detail::read_variant_key(r, ns, detail::alias_list<E>(), ex);
    if (!k) return fail(k.error());
    out = EnumNames<E>::variants[k->index].second;
    if (in_map) {
      if (auto s = r.read_nil(); !s) return fail(s.error());
      r.leave();
    }
    return {};
  }
  static Json to_json(const E& v) { return Json(std::string(name_of(v))); }
  static Status read_json(jsonio::Reader& r, E& out) {
    static constexpr auto ns = names();
    static constexpr auto ex = expected_names();
    auto start = detail::json_variant_start(r, EnumNames<E>::name, ns, detail::alias_list<E>(), ex,
                                            detail::json_other_kind_is_syntax_error<E>());
    if (!start) return fail(start.error());
    out = EnumNames<E>::variants[start->index].second;
    if (start->in_object) {
      auto k = r.peek();
      if (!k) return fail(k.error());
      if (*k != jsonio::Kind::Null) return fail(json_type_error(r, "unit"));
      if (auto s = r.read_null(); !s) return s;
      return r.end_single_member_object();
    }
    return {};
  }
};

// ---- enumerations with payloads ----
// (An EnumNames with a `tag` makes the variant internally tagged: tagged.h.)
template <class T>
concept VariantEnum = requires { EnumNames<T>::names; } && (!requires { EnumNames<T>::tag; }) &&
                      requires(const T& t) { detail::variant_base(t); };

template <class A>
constexpr bool is_unit_variant = std::is_base_of_v<Unit, A>;
template <class A>
constexpr bool is_struct_variant = requires { A::struct_variant; };

template <VariantEnum T>
struct Codec<T> {
  using Base = decltype(detail::variant_base(std::declval<const T&>()));
  static constexpr std::size_t N = std::variant_size_v<Base>;
  static_assert(EnumNames<T>::names.size() == N, "one name per alternative");

  static constexpr auto expected_names() {
    if constexpr (requires { EnumNames<T>::expected; }) {
      return EnumNames<T>::expected;
    } else {
      return EnumNames<T>::names;
    }
  }

  static void write(msgpack::Writer& w, const T& v, const WriteOptions& o) {
    const Base& b = v;
    std::visit(
        [&](const auto& alt) {
          using A = std::decay_t<decltype(alt)>;
          auto name = EnumNames<T>::names[b.index()];
          if constexpr (is_unit_variant<A>) {
            w.str(name);
          } else {
            w.map_header(1);
            w.str(name);
            Codec<A>::write(w, alt, o);
          }
        },
        b);
  }

  static Json to_json(const T& v) {
    const Base& b = v;
    return std::visit(
        [&](const auto& alt) -> Json {
          using A = std::decay_t<decltype(alt)>;
          std::string name(EnumNames<T>::names[b.index()]);
          if constexpr (is_unit_variant<A>) {
            return Json(name);
          } else {
            Json j = Json::object();
            j[name] = Codec<A>::to_json(alt);
            return j;
          }
        },
        b);
  }

  template <std::size_t I>
  static Status read_alt(msgpack::Reader& r, T& out, bool in_map) {
    using A = std::variant_alternative_t<I, Base>;
    A value{};
    if constexpr (is_unit_variant<A>) {
      if (in_map) {
        if (auto s = r.read_nil(); !s) return fail(s.error());
      }
    } else {
      if (!in_map) {
        return fail(invalid_type("unit variant", is_struct_variant<A> ? "struct variant" : "newtype variant"));
      }
      if constexpr (is_struct_variant<A>) {
        std::string what = std::string(EnumNames<T>::name) + "::" + std::string(EnumNames<T>::names[I]);
        if (auto s = read_record(r, value, "variant " + what); !s) return s;
      } else {
        if (auto s = Codec<A>::read(r, value); !s) return s;
      }
    }
    static_cast<Base&>(out).template emplace<I>(std::move(value));
    return {};
  }

  template <std::size_t... I>
  static Status read_index(msgpack::Reader& r, T& out, std::size_t index, bool in_map,
                           std::index_sequence<I...>) {
    Status s;
    (void)(((index == I ? (s = read_alt<I>(r, out, in_map), true) : false) || ...));
    return s;
  }

  template <std::size_t I>
  static Status read_alt_json(jsonio::Reader& r, T& out, bool in_object) {
    using A = std::variant_alternative_t<I, Base>;
    A value{};
    if constexpr (is_unit_variant<A>) {
      if (in_object) {
        auto k = r.peek();
        if (!k) return fail(k.error());
        if (*k != jsonio::Kind::Null) return fail(json_type_error(r, "unit"));
        if (auto s = r.read_null(); !s) return s;
      }
    } else {
      if (!in_object) {
        return fail(invalid_type("unit variant", is_struct_variant<A> ? "struct variant" : "newtype variant"));
      }
      if constexpr (is_struct_variant<A>) {
        std::string what = std::string(EnumNames<T>::name) + "::" + std::string(EnumNames<T>::names[I]);
        if (auto s = read_record_json(r, value, "variant " + what); !s) return s;
      } else {
        if (auto s = Codec<A>::read_json(r, value); !s) return s;
      }
    }
    static_cast<Base&>(out).template emplace<I>(std::move(value));
    return {};
  }

  template <std::size_t... I>
  static Status read_index_json(jsonio::Reader& r, T& out, std::size_t index, bool in_object,
                                std::index_sequence<I...>) {
    Status s;
    (void)(((index == I ? (s = read_alt_json<I>(r, out, in_object), true) : false) || ...));
    return s;
  }

  static Status read_json(jsonio::Reader& r, T& out) {
    static constexpr auto ex = expected_names();
    auto start = detail::json_variant_start(r, EnumNames<T>::name, EnumNames<T>::names,
                                            detail::alias_list<T>(), ex,
                                            detail::json_other_kind_is_syntax_error<T>());
    if (!start) return fail(start.error());
    auto s = read_index_json(r, out, start->index, start->in_object, std::make_index_sequence<N>{});
    if (!s) return s;
    if (start->in_object) return r.end_single_member_object();
    return {};
  }

  static Status read(msgpack::Reader& r, T& out) {
    static constexpr auto ex = expected_names();
    if (auto s = detail::refuse_bin_byte(r, EnumNames<T>::name); !s) return s;
    auto fam = r.peek_family();
    if (!fam) return fail(fam.error());
    bool in_map = *fam == msgpack::Family::Map;
    if (in_map) {
      auto n = r.enter_map();
      if (!n) return fail(n.error());
      if (*n != 1) return fail(length_mismatch(*n));
    }
    auto k = detail::read_variant_key(r, EnumNames<T>::names, detail::alias_list<T>(), ex);
    if (!k) return fail(k.error());
    if (auto s = read_index(r, out, k->index, in_map, std::make_index_sequence<N>{}); !s) return s;
    if (in_map) r.leave();
    return {};
  }
};

// The name of an enumeration value (either kind).
template <UnitEnum E>
std::string_view variant_name(E v) {
  return Codec<E>::name_of(v);
}
template <VariantEnum T>
std::string_view variant_name(const T& v) {
  return EnumNames<T>::names[v.index()];
}

}  // namespace record
