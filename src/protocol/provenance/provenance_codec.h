#pragma once
// Encoded forms of the provenance record: MessagePack (named map or
// positional array of its twelve fields) and JSON. Digests are taken over the
// positional MessagePack form with every other setting at its default:
//   record::to_msgpack(p, {record::Form::Positional})
#include "did/did_codec.h"
#include "protocol/params/params_codec.h"
#include "protocol/provenance/provenance.h"
#include "record/record.h"

namespace qor::protocol::provenance {

// Canonical decimal text of an amount: digits only, no sign, no leading zero
// but for 0 itself, at most 2^64 - 1.
std::optional<Amount> parse_canonical_amount(std::string_view text);

// An optional amount: an unsigned integer in MessagePack (signed encodings are
// refused), its decimal digits as a string in JSON, nil/null when absent.
struct OptionalAmountCodec {
  using Value = std::optional<Amount>;
  static void write(msgpack::Writer& w, const Value& v, const record::WriteOptions&);
  static record::Status read(msgpack::Reader& r, Value& out);
  static record::Json to_json(const Value& v);
  static record::Status read_json(jsonio::Reader& r, Value& out);
};

namespace detail {
// The record's field table, over the record's own members.
struct ProvenanceFields : DataProvenance {
  static constexpr std::string_view record_name = "DataProvenance";
  static constexpr auto fields() {
    using record::field;
    using P = DataProvenance;
    return std::tuple{field("source_context", &P::source_context), field("source_type", &P::source_type),
                      field("counterparties", &P::counterparties), field("purpose", &P::purpose),
                      field("discovery_method", &P::discovery_method), field("age", &P::age),
                      field("memory_scope", &P::memory_scope), field("chain_depth", &P::chain_depth),
                      field("chain_path", &P::chain_path),
                      field("payment_amount", &P::payment_amount, OptionalAmountCodec{}, record::DEFAULT),
                      field("payment_adapter", &P::payment_adapter),
                      field("payment_receipt_id", &P::payment_receipt_id)};
  }
};
}  // namespace detail

}  // namespace qor::protocol::provenance

template <>
struct record::EnumNames<qor::protocol::provenance::SourceType> {
  using E = qor::protocol::provenance::SourceType;
  static constexpr std::string_view name = "SourceType";
  static constexpr std::array<std::pair<std::string_view, E>, 3> variants{
      {{"Persistent", E::Persistent}, {"Ephemeral", E::Ephemeral}, {"Summary", E::Summary}}};
};

template <>
struct record::EnumNames<qor::protocol::provenance::CounterpartyPolicy> {
  using E = qor::protocol::provenance::CounterpartyPolicy;
  static constexpr std::string_view name = "CounterpartyPolicy";
  static constexpr std::array<std::pair<std::string_view, E>, 3> variants{
      {{"Full", E::Full}, {"Pseudonymized", E::Pseudonymized}, {"Redacted", E::Redacted}}};
};

// SharedContext and Registry carry a text; OutOfBand (also read as "None")
// carries nothing.
template <>
struct record::Codec<qor::protocol::provenance::DiscoveryMethod> {
  using T = qor::protocol::provenance::DiscoveryMethod;
  static void write(msgpack::Writer& w, const T& v, const WriteOptions& o);
  static Status read(msgpack::Reader& r, T& out);
  static Json to_json(const T& v);
  static Status read_json(jsonio::Reader& r, T& out);
};

template <>
struct record::Codec<qor::protocol::provenance::Age> {
  using T = qor::protocol::provenance::Age;
  static void write(msgpack::Writer& w, const T& v, const WriteOptions& o) {
    Codec<Duration>::write(w, Duration{v.secs, v.nanos}, o);
  }
  static Status read(msgpack::Reader& r, T& out) {
    Duration d;
    if (auto s = Codec<Duration>::read(r, d); !s) return s;
    out = {d.secs, d.nanos};
    return {};
  }
  static Json to_json(const T& v) { return Codec<Duration>::to_json(Duration{v.secs, v.nanos}); }
  static Status read_json(jsonio::Reader& r, T& out) {
    Duration d;
    if (auto s = Codec<Duration>::read_json(r, d); !s) return s;
    out = {d.secs, d.nanos};
    return {};
  }
};

template <>
struct record::Codec<qor::protocol::provenance::DataProvenance> {
  using T = qor::protocol::provenance::DataProvenance;
  using F = qor::protocol::provenance::detail::ProvenanceFields;
  static void write(msgpack::Writer& w, const T& v, const WriteOptions& o) { write_record(w, F{v}, o); }
  static Status read(msgpack::Reader& r, T& out) {
    F f;
    if (auto s = read_record(r, f, F::record_name); !s) return s;
    out = std::move(static_cast<T&>(f));
    return {};
  }
  static Json to_json(const T& v) { return record_to_json(F{v}); }
  static Status read_json(jsonio::Reader& r, T& out) {
    F f;
    if (auto s = read_record_json(r, f, F::record_name); !s) return s;
    out = std::move(static_cast<T&>(f));
    return {};
  }
};
