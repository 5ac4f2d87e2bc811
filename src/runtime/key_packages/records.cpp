#include "runtime/key_packages/records.h"

#include <cstdio>

#include "bytes/hex.h"
#include "primitives/primitives.h"

namespace qor::runtime::key_packages {

ReservationId new_reservation_id() {
  auto b = primitives::random_bytes(16);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  const auto hex = util::hex_encode(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

KpRef kp_ref_of(util::ByteView public_bytes) { return util::hex_encode(primitives::sha256(public_bytes)); }

namespace {
std::string join(std::string_view prefix, std::string_view identity, std::string_view tail = {}) {
  std::string key;
  key.reserve(prefix.size() + identity.size() + tail.size() + 2);
  key.append(prefix).append("/").append(identity);
  if (!tail.empty()) key.append("/").append(tail);
  return key;
}
}  // namespace

std::string kp_record_key(std::string_view identity, std::string_view kp_ref) { return join("qor-kp", identity, kp_ref); }
std::string reservation_key(std::string_view identity, std::string_view rid) {
  return join("qor-kp-reservation", identity, rid);
}
std::string consumed_key(std::string_view identity, std::string_view rid) {
  return join("qor-kp-consumed", identity, rid);
}
std::string index_key(std::string_view identity) { return join("qor-kp-index", identity); }
std::string reservation_ids_key(std::string_view identity) { return join("qor-kp-reservation-ids", identity); }

record::Result<util::SecretBytes> encode_key_package(util::ByteView public_bytes, util::ByteView signer_state) {
  PersistedKeyPackage rec;
  rec.public_bytes.assign(public_bytes.begin(), public_bytes.end());
  rec.signer_state.assign(signer_state.begin(), signer_state.end());
  return record::to_secret_msgpack(rec);
}

record::Result<PersistedKeyPackage> decode_key_package(util::ByteView bytes) {
  return record::from_msgpack<PersistedKeyPackage>(bytes);
}

record::Result<util::Bytes> encode_reservation(const PersistedReservation& r) { return record::to_msgpack(r); }

record::Result<PersistedReservation> decode_reservation(util::ByteView bytes) {
  return record::from_msgpack<PersistedReservation>(bytes);
}

record::Result<util::Bytes> encode_string_list(const std::vector<std::string>& list) {
  return record::to_msgpack(list);
}

record::Result<std::vector<std::string>> decode_string_list(util::ByteView bytes) {
  return record::from_msgpack<std::vector<std::string>>(bytes);
}

}  // namespace qor::runtime::key_packages
