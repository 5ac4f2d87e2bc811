#pragma once
// An example record with every kind of field, used by the record tests.
// Copy its shape when declaring a record of your own.
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "record/record.h"

namespace example {

enum class SourceType : std::uint8_t { Persistent, Ephemeral, Summary };
enum class Scope : std::uint8_t { Ephemeral, Summary, Full };

// Variants of an enumeration with payloads.
struct SharedContext : record::Newtype<std::string, SharedContext> {};
struct Registry : record::Newtype<std::string, Registry> {};
struct OutOfBand : record::Unit {};
struct Discovery : std::variant<SharedContext, Registry, OutOfBand> {
  using variant::variant;
};

// A field codec of our own: an amount that only the unsigned integer
// encodings may carry (written as a plain unsigned integer, as JSON a decimal
// string).
struct UnsignedOnlyCodec {
  static void write(msgpack::Writer& w, const std::uint64_t& v, const record::WriteOptions&) {
    w.uint(v);
  }
  static record::Status read(msgpack::Reader& r, std::uint64_t& out) {
    auto m = r.peek();
    if (!m) return record::fail(m.error());
    if (!msgpack::is_unsigned_marker(*m)) return record::fail(record::type_error_here(r, "an amount"));
    out = r.read_integer()->u;
    return {};
  }
  static record::Json to_json(const std::uint64_t& v) { return record::Json(std::to_string(v)); }
  static record::Status read_json(jsonio::Reader& r, std::uint64_t& out) {
    auto k = r.peek();
    if (!k) return record::fail(k.error());
    if (*k != jsonio::Kind::String) return record::fail(record::json_type_error(r, "an amount"));
    auto text = *r.read_string();
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    bool canonical = !text.empty() && (text == "0" || text[0] != '0') && text[0] != '+';
    if (ec != std::errc() || end != text.data() + text.size() || !canonical) {
      return record::fail(record::invalid_value(msgpack::describe_string(text), "an amount"));
    }
    return {};
  }
};
struct OptionalAmountCodec {
  static void write(msgpack::Writer& w, const std::optional<std::uint64_t>& v,
                    const record::WriteOptions& o) {
    if (v) return UnsignedOnlyCodec::write(w, *v, o);
    w.nil();
  }
  static record::Status read(msgpack::Reader& r, std::optional<std::uint64_t>& out) {
    if (r.peek() == msgpack::marker::NIL) {
      out.reset();
      return r.read_nil();
    }
    std::uint64_t v = 0;
    if (auto s = UnsignedOnlyCodec::read(r, v); !s) return s;
    out = v;
    return {};
  }
  static record::Json to_json(const std::optional<std::uint64_t>& v) {
    return v ? UnsignedOnlyCodec::to_json(*v) : record::Json(nullptr);
  }
  static record::Status read_json(jsonio::Reader& r, std::optional<std::uint64_t>& out) {
    if (r.peek() == jsonio::Kind::Null) {
      out.reset();
      return r.read_null();
    }
    std::uint64_t v = 0;
    if (auto s = UnsignedOnlyCodec::read_json(r, v); !s) return s;
    out = v;
    return {};
  }
};

struct Provenance {
  std::string source_context;
  SourceType source_type = SourceType::Persistent;
  std::vector<std::string> counterparties;
  std::optional<std::string> purpose;
  Discovery discovery_method = OutOfBand{};
  record::Duration age;
  Scope memory_scope = Scope::Ephemeral;
  std::uint8_t chain_depth = 0;
  std::optional<std::vector<std::string>> chain_path;
  std::optional<std::uint64_t> payment_amount;
  std::optional<std::string> payment_adapter;
  std::optional<std::array<std::uint8_t, 32>> payment_receipt_id;

  static constexpr std::string_view record_name = "Provenance";
  static constexpr auto fields() {
    using P = Provenance;
    return std::tuple{
        record::field("source_context", &P::source_context),
        record::field("source_type", &P::source_type),
        record::field("counterparties", &P::counterparties),
        record::field("purpose", &P::purpose),
        record::field("discovery_method", &P::discovery_method),
        record::field("age", &P::age),
        record::field("memory_scope", &P::memory_scope),
        record::field("chain_depth", &P::chain_depth),
        record::field("chain_path", &P::chain_path),
        // A codec of its own: optional only because DEFAULT says so.
        record::field("payment_amount", &P::payment_amount, OptionalAmountCodec{}, record::DEFAULT),
        record::field("payment_adapter", &P::payment_adapter),
        record::field("payment_receipt_id", &P::payment_receipt_id),
    };
  }
  friend bool operator==(const Provenance&, const Provenance&) = default;
};

// A record with a field left out when absent, and a map.
struct Note {
  std::string text;
  std::optional<std::string> upstream;
  std::map<std::string, std::uint32_t> counts;
  util::Bytes blob;

  static constexpr std::string_view record_name = "Note";
  static constexpr auto fields() {
    return std::tuple{record::field("text", &Note::text),
                      record::field("upstream", &Note::upstream, record::SKIP_IF_ABSENT),
                      record::field("counts", &Note::counts),
                      record::field("blob", &Note::blob)};
  }
  friend bool operator==(const Note&, const Note&) = default;
};

}  // namespace example

template <>
struct record::EnumNames<example::SourceType> {
  static constexpr std::string_view name = "SourceType";
  static constexpr std::array<std::pair<std::string_view, example::SourceType>, 3> variants{{
      {"Persistent", example::SourceType::Persistent},
      {"Ephemeral", example::SourceType::Ephemeral},
      {"Summary", example::SourceType::Summary},
  }};
};
template <>
struct record::EnumNames<example::Scope> {
  static constexpr std::string_view name = "Scope";
  static constexpr std::array<std::pair<std::string_view, example::Scope>, 3> variants{{
      {"Ephemeral", example::Scope::Ephemeral},
      {"Summary", example::Scope::Summary},
      {"Full", example::Scope::Full},
  }};
};
template <>
struct record::EnumNames<example::Discovery> {
  static constexpr std::string_view name = "Discovery";
  static constexpr std::array<std::string_view, 3> names{"SharedContext", "Registry", "OutOfBand"};
  // "None" is read as OutOfBand; error texts list the names in this order.
  static constexpr std::array<std::pair<std::string_view, std::size_t>, 1> aliases{{{"None", 2}}};
  static constexpr std::array<std::string_view, 4> expected{"SharedContext", "Registry", "None",
                                                            "OutOfBand"};
};
