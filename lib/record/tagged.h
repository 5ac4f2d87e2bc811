#pragma once
// Internally tagged variants: a map whose tag entry names the variant and
// whose other entries are that variant's fields.
//
//   struct Broadcast : record::Unit {};
//   struct Pseudonymous { ...; static constexpr std::string_view record_name = "Pseudonymous";
//                         static constexpr auto fields() { ... } };
//   struct Routing : std::variant<Pseudonymous, Broadcast> { using variant::variant; };
//   template <> struct record::EnumNames<Routing> {
//     static constexpr std::string_view name = "Routing";
//     static constexpr std::string_view tag = "kind";
//     static constexpr std::array<std::string_view, 2> names{"Pseudonymous", "Broadcast"};
//   };
//
// Each alternative is a payload-free variant (derived from record::Unit) or a
// record (fields.h), and the names give the wire order: a variant's index is
// its alternative's index. A plain std::variant (one that cannot carry an
// EnumNames of its own) is written and read with TaggedCodec<V, Names>.
//
// Writing, named form: a map of the tag entry (name as str) first, then the
// record's entries; positional form: an array of the name and the record's
// elements. Reading:
// - map: the tag may stand anywhere (the map is scanned for it first); its
//   key is a str or bin compared as bytes, its value a variant name (str or
//   bin) or index (unsigned integer). No tag: "missing field `kind`"; two:
//   "duplicate field `kind`". The other entries are read as the variant's
//   record under its rules (the tag entry is no field of it); a payload-free
//   variant passes them over.
// - array: the name or index first, then the record's elements (the whole
//   array is checked to be well-formed first, as the map is by its scan). Empty:
//   "missing field `kind`"; a payload-free variant with more: "invalid length
//   1, expected unit variant Routing::Broadcast"; a record with more elements
//   than fields (unless its rules ignore surplus elements): "invalid length 3,
//   expected struct variant Routing::Pseudonymous with 2 elements".
// - anything else: "invalid type: <found>, expected internally tagged enum Routing".
// JSON follows the same rules with an object or an array; the tag's value
// must be a string ("invalid type: <found>, expected variant identifier").
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "record/enums.h"
#include "record/fields.h"

namespace record {

template <class N>
concept TaggedNames = requires {
  N::name;
  N::tag;
  N::names;
};

namespace detail {

// The variant index under `tag` in the map at the cursor, found on a copy of
// the cursor; the cursor moves only to report where a failure is.
Result<std::size_t> find_map_tag(msgpack::Reader& r, std::string_view tag, std::span<const std::string_view> names);
Result<std::size_t> find_json_tag(jsonio::Reader& r, std::string_view tag, std::span<const std::string_view> names);
// A JSON variant identifier: a string naming one of `names`.
Result<std::size_t> read_json_variant_name(jsonio::Reader& r, std::span<const std::string_view> names);
// Passes over the n entries left in a map (or the members left in a JSON
// object) and leaves it.
Status skip_map_entries(msgpack::Reader& r, std::uint32_t n);
Status skip_json_members(jsonio::Reader& r);

}  // namespace detail

template <class V, TaggedNames Names>
struct TaggedCodec {
  using Base = decltype(detail::variant_base(std::declval<const V&>()));
  static constexpr std::size_t N = std::variant_size_v<Base>;
  static_assert(Names::names.size() == N, "one name per alternative");

  static std::string variant_what(std::size_t i) {
    return std::string(Names::name) + "::" + std::string(Names::names[i]);
  }

  static void write(msgpack::Writer& w, const V& v, const WriteOptions& o) {
    const Base& b = v;
    std::visit(
        [&](const auto& alt) {
          using A = std::decay_t<decltype(alt)>;
          const std::string_view name = Names::names[b.index()];
          if constexpr (is_unit_variant<A>) {
            if (o.form == Form::Named) {
              w.map_header(1);
              w.str(Names::tag);
            } else {
              w.array_header(1);
            }
            w.str(name);
          } else {
            if (o.form == Form::Named) {
              w.map_header(1 + detail::named_entry_count(alt));
              w.str(Names::tag);
              w.str(name);
              detail::write_named_entries(w, alt, o);
            } else {
              const std::size_t count = detail::positional_count(alt);
              w.array_header(1 + count);
              w.str(name);
              detail::write_positional_elements(w, alt, o, count);
            }
          }
        },
        b);
  }

  static Json to_json(const V& v) {
    const Base& b = v;
    return std::visit(
        [&](const auto& alt) -> Json {
          using A = std::decay_t<decltype(alt)>;
          Json j = Json::object();
          j[std::string(Names::tag)] = std::string(Names::names[b.index()]);
          if constexpr (!is_unit_variant<A>) {
            Json fields = record_to_json(alt);
            for (auto it = fields.begin(); it != fields.end(); ++it) j[it.key()] = std::move(it.value());
          }
          return j;
        },
        b);
  }

  static Status read(msgpack::Reader& r, V& out) {
    auto fam = r.peek_family();
    if (!fam) return fail(fam.error());
    if (*fam == msgpack::Family::Map) {
      auto index = detail::find_map_tag(r, Names::tag, Names::names);
      if (!index) return fail(index.error());
      auto n = r.enter_map();
      if (!n) return fail(n.error());
      return read_index(r, out, *index, true, *n, std::make_index_sequence<N>{});
    }
    if (*fam == msgpack::Family::Array) {
      // Read whole once first, as a map is in its scan for the tag: input
      // that is not well-formed (or nests too deep) fails before any field.
      msgpack::Reader whole = r;
      if (auto s = whole.skip(); !s) {
        r = whole;
        return fail(s.error());
      }
      auto n = r.enter_array();
      if (!n) return fail(n.error());
      if (*n == 0) return fail(missing_field(Names::tag));
      auto key = detail::read_variant_key(r, Names::names, {}, Names::names);
      if (!key) return fail(key.error());
      return read_index(r, out, key->index, false, *n - 1, std::make_index_sequence<N>{});
    }
    return fail(type_error_here(r, "internally tagged enum " + std::string(Names::name)));
  }

  static Status read_json(jsonio::Reader& r, V& out) {
    auto kind = r.peek();
    if (!kind) return fail(kind.error());
    if (*kind == jsonio::Kind::Object) {
      auto index = detail::find_json_tag(r, Names::tag, Names::names);
      if (!index) return fail(index.error());
      if (auto s = r.begin_object(); !s) return s;
      return read_index_json(r, out, *index, true, std::make_index_sequence<N>{});
    }
    if (*kind == jsonio::Kind::Array) {
      if (auto s = r.begin_array(); !s) return s;
      auto more = r.next_element();
      if (!more) return fail(more.error());
      if (!*more) return fail(missing_field(Names::tag));
      auto index = detail::read_json_variant_name(r, Names::names);
      if (!index) return fail(index.error());
      return read_index_json(r, out, *index, false, std::make_index_sequence<N>{});
    }
    return fail(json_type_error(r, "internally tagged enum " + std::string(Names::name)));
  }

 private:
  // `in_map`: the cursor is in the map with `n` entries left; otherwise in
  // the array after the tag with `n` elements left.
  template <std::size_t I>
  static Status read_alt(msgpack::Reader& r, V& out, bool in_map, std::uint32_t n) {
    using A = std::variant_alternative_t<I, Base>;
    A value{};
    if constexpr (is_unit_variant<A>) {
      if (in_map) {
        if (auto s = detail::skip_map_entries(r, n); !s) return s;
      } else {
        if (n != 0) return fail(invalid_length(n, "unit variant " + variant_what(I)));
        r.leave();
      }
    } else {
      static_assert(Record<A>, "an alternative is a record or a record::Unit");
      const std::string what = "variant " + variant_what(I);
      if (in_map) {
        if (auto s = detail::read_record_entries(r, value, n, Names::tag); !s) return s;
      } else {
        constexpr std::size_t fields = detail::field_count<A>();
        if (!rules_of<A>().ignore_surplus_elements && n > fields) {
          return fail(invalid_length(n, struct_len_expecting(what, fields)));
        }
        if (auto s = detail::read_record_elements(r, value, n, what); !s) return s;
      }
    }
    static_cast<Base&>(out).template emplace<I>(std::move(value));
    return {};
  }

  template <std::size_t... I>
  static Status read_index(msgpack::Reader& r, V& out, std::size_t index, bool in_map, std::uint32_t n,
                           std::index_sequence<I...>) {
    Status s;
    (void)(((index == I ? (s = read_alt<I>(r, out, in_map, n), true) : false) || ...));
    return s;
  }

  template <std::size_t I>
  static Status read_alt_json(jsonio::Reader& r, V& out, bool in_object) {
    using A = std::variant_alternative_t<I, Base>;
    A value{};
    if constexpr (is_unit_variant<A>) {
      if (in_object) {
        if (auto s = detail::skip_json_members(r); !s) return s;
      } else {
        auto more = r.next_element();
        if (!more) return fail(more.error());
        if (*more) return fail(invalid_length(1, "unit variant " + variant_what(I)));
      }
    } else {
      static_assert(Record<A>, "an alternative is a record or a record::Unit");
      if (in_object) {
        if (auto s = detail::read_record_json_members(r, value, Names::tag); !s) return s;
      } else {
        if (auto s = detail::read_record_json_elements(r, value, "variant " + variant_what(I)); !s) return s;
      }
    }
    static_cast<Base&>(out).template emplace<I>(std::move(value));
    return {};
  }

  template <std::size_t... I>
  static Status read_index_json(jsonio::Reader& r, V& out, std::size_t index, bool in_object,
                                std::index_sequence<I...>) {
    Status s;
    (void)(((index == I ? (s = read_alt_json<I>(r, out, in_object), true) : false) || ...));
    return s;
  }
};

// A variant type with EnumNames naming a tag is internally tagged.
template <class T>
  requires TaggedNames<EnumNames<T>> && requires(const T& t) { detail::variant_base(t); }
struct Codec<T> : TaggedCodec<T, EnumNames<T>> {};

}  // namespace record
