#pragma once
// What the key-package store keeps in the key-value store, per identity:
//
//   "qor-kp/{identity}/{kp_ref}"               PersistedKeyPackage (MessagePack)
//   "qor-kp-reservation/{identity}/{rid}"      PersistedReservation (MessagePack)
//   "qor-kp-consumed/{identity}/{rid}"         the consumed kp_ref as raw UTF-8
//   "qor-kp-index/{identity}"                  array of kp_ref strings
//   "qor-kp-reservation-ids/{identity}"        array of rid strings
//
// Keys are joined verbatim. The store never lists by prefix: the index and
// the reservation-id list are the journal through which it finds the rest.
// Byte strings are written as arrays of integers (never bin), every header in
// its shortest form; reading accepts the map and the array forms.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bytes/bytes.h"
#include "bytes/secret_bytes.h"
#include "record/record.h"

namespace qor::runtime::key_packages {

// 64 lowercase hexadecimal characters: SHA-256 of the key package's public bytes.
using KpRef = std::string;
// The canonical text of a random version 4 UUID.
using ReservationId = std::string;

ReservationId new_reservation_id();
KpRef kp_ref_of(util::ByteView public_bytes);

std::string kp_record_key(std::string_view identity, std::string_view kp_ref);
std::string reservation_key(std::string_view identity, std::string_view rid);
std::string consumed_key(std::string_view identity, std::string_view rid);
std::string index_key(std::string_view identity);
std::string reservation_ids_key(std::string_view identity);

struct PersistedKeyPackage {
  util::Bytes public_bytes;
  util::Bytes signer_state;  // secret: wiped on release
  PersistedKeyPackage() = default;
  PersistedKeyPackage(const PersistedKeyPackage&) = delete;
  PersistedKeyPackage& operator=(const PersistedKeyPackage&) = delete;
  PersistedKeyPackage(PersistedKeyPackage&&) = default;
  PersistedKeyPackage& operator=(PersistedKeyPackage&&) = default;
  ~PersistedKeyPackage() { util::secure_wipe(signer_state.data(), signer_state.size()); }

  static constexpr std::string_view record_name = "PersistedKeyPackage";
  static constexpr auto fields() {
    using R = PersistedKeyPackage;
    return std::tuple{record::field("public_bytes", &R::public_bytes),
                      record::field("signer_state", &R::signer_state)};
  }
};

struct PersistedReservation {
  std::string kp_ref;
  std::uint64_t reserved_at_ms = 0;

  static constexpr std::string_view record_name = "PersistedReservation";
  static constexpr auto fields() {
    using R = PersistedReservation;
    return std::tuple{record::field("kp_ref", &R::kp_ref), record::field("reserved_at_ms", &R::reserved_at_ms)};
  }
};

// The encoding lies in a wiping buffer.
record::Result<util::SecretBytes> encode_key_package(util::ByteView public_bytes, util::ByteView signer_state);
record::Result<PersistedKeyPackage> decode_key_package(util::ByteView bytes);
record::Result<util::Bytes> encode_reservation(const PersistedReservation& r);
record::Result<PersistedReservation> decode_reservation(util::ByteView bytes);
// The index and the reservation-id list.
record::Result<util::Bytes> encode_string_list(const std::vector<std::string>& list);
record::Result<std::vector<std::string>> decode_string_list(util::ByteView bytes);

}  // namespace qor::runtime::key_packages
