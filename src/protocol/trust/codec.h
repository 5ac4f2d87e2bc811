#pragma once
// MessagePack forms of the trust records: revocation status, JSON values as
// MessagePack images, evidence and attestations.
#include <nlohmann/json.hpp>

#include "protocol/trust/attestation_type.h"
#include "protocol/trust/revocation.h"
#include "record/bin_bytes.h"
#include "record/record.h"

namespace qor::protocol::trust {

// A JSON value as MessagePack: null as nil, integers in the most compact
// form, other numbers as 64-bit floats, objects as maps in byte-wise key order.
void write_json_image(msgpack::Writer& w, const nlohmann::json& v);
// The inverse, for values read back from storage.
record::Status read_json_image(msgpack::Reader& r, nlohmann::json& out);

struct JsonImageCodec {
  static void write(msgpack::Writer& w, const nlohmann::json& v, const record::WriteOptions&) {
    write_json_image(w, v);
  }
  static record::Status read(msgpack::Reader& r, nlohmann::json& out) { return read_json_image(r, out); }
  static record::Json to_json(const nlohmann::json& v) { return record::Json(v); }
  static record::Status read_json(jsonio::Reader& r, nlohmann::json& out);
};

using record::BinBytesCodec;

}  // namespace qor::protocol::trust

namespace record {

// "Active", or {"Revoked": body} with the body named or positional by the
// writer's form. Bodies of older records lack the revoker (it reads as the
// placeholder DID) and may lack the reason (empty).
template <>
struct Codec<qor::protocol::trust::RevocationStatus> {
  static void write(msgpack::Writer& w, const qor::protocol::trust::RevocationStatus& v, const WriteOptions& o);
  static Status read(msgpack::Reader& r, qor::protocol::trust::RevocationStatus& out);
  static Json to_json(const qor::protocol::trust::RevocationStatus& v);
  static Status read_json(jsonio::Reader& r, qor::protocol::trust::RevocationStatus& out);
};

template <>
struct EnumNames<qor::protocol::trust::AttestationType> {
  static constexpr std::string_view name = "AttestationType";
  static constexpr auto variants = [] {
    std::array<std::pair<std::string_view, qor::protocol::trust::AttestationType>, 8> v{};
    for (std::size_t i = 0; i < v.size(); ++i)
      v[i] = {qor::protocol::trust::ATTESTATION_TYPE_NAMES[i], static_cast<qor::protocol::trust::AttestationType>(i)};
    return v;
  }();
};

}  // namespace record
