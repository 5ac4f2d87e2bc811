#pragma once
// Encodings of the bridge vocabulary: enumerations by variant name, the
// connector as a record of seven fields (plus the approved shadow limit,
// which older records lack).
#include <optional>

#include "did/did_codec.h"
#include "protocol/bridge/bridge.h"
#include "record/record.h"

template <>
struct record::EnumNames<qor::protocol::bridge::BridgeMode> {
  using E = qor::protocol::bridge::BridgeMode;
  static constexpr std::string_view name = "BridgeMode";
  static constexpr std::array<std::pair<std::string_view, E>, 4> variants{
      {{"Relay", E::Relay}, {"Puppet", E::Puppet}, {"Api", E::Api}, {"Cooperative", E::Cooperative}}};
};

template <>
struct record::EnumNames<qor::protocol::bridge::BridgeStatus> {
  using E = qor::protocol::bridge::BridgeStatus;
  static constexpr std::string_view name = "BridgeStatus";
  static constexpr std::array<std::pair<std::string_view, E>, 3> variants{
      {{"Active", E::Active}, {"Suspended", E::Suspended}, {"Revoked", E::Revoked}}};
};

template <>
struct record::EnumNames<qor::protocol::bridge::ShadowProvenanceStatus> {
  using E = qor::protocol::bridge::ShadowProvenanceStatus;
  static constexpr std::string_view name = "ShadowProvenanceStatus";
  static constexpr std::array<std::pair<std::string_view, E>, 2> variants{
      {{"Shadow", E::Shadow}, {"Claimed", E::Claimed}}};
};

namespace qor::protocol::bridge::detail {
struct ConnectorFields : BridgeConnector {
  // Records written before the limit was kept lack it; they get the default.
  std::optional<std::uint32_t> limit;

  static constexpr std::string_view record_name = "BridgeConnector";
  static constexpr auto fields() {
    using record::field;
    using C = BridgeConnector;
    return std::tuple{field("bridge_id", &C::bridge_id),
                      field("operator_did", &C::operator_did),
                      field("platform", &C::platform),
                      field("mode", &C::mode),
                      field("status", &C::status),
                      field("registration_context", &C::registration_context),
                      field("registered_at", &C::registered_at),
                      field("max_shadows", &ConnectorFields::limit, record::DEFAULT)};
  }
};
}  // namespace qor::protocol::bridge::detail

template <>
struct record::Codec<qor::protocol::bridge::BridgeConnector> {
  using T = qor::protocol::bridge::BridgeConnector;
  using F = qor::protocol::bridge::detail::ConnectorFields;
  static F fields_of(const T& v) { return F{v, v.max_shadows}; }
  static void write(msgpack::Writer& w, const T& v, const WriteOptions& o) { write_record(w, fields_of(v), o); }
  static Status read(msgpack::Reader& r, T& out) {
    F f;
    if (auto s = read_record(r, f, F::record_name); !s) return s;
    out = f;
    out.max_shadows = f.limit.value_or(qor::protocol::bridge::DEFAULT_MAX_SHADOWS);
    return {};
  }
  static Json to_json(const T& v) { return record_to_json(fields_of(v)); }
  static Status read_json(jsonio::Reader& r, T& out) {
    F f;
    if (auto s = read_record_json(r, f, F::record_name); !s) return s;
    out = f;
    out.max_shadows = f.limit.value_or(qor::protocol::bridge::DEFAULT_MAX_SHADOWS);
    return {};
  }
};
