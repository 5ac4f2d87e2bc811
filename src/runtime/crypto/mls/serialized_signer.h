#pragma once
// What a key package generated now needs for a join much later: the signature
// key pair, the private MLS storage entries written while generating it, and
// the key package itself. Byte strings are written as arrays of integers.
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "bytes/secret_bytes.h"
#include "mls/crypto.h"
#include "record/record.h"

namespace qor::runtime::crypto::mls::backend {

// The signature key-pair record carried in "signer_bytes".
struct SignatureKeyPairRecord {
  util::Bytes private_key;
  util::Bytes public_key;
  std::string signature_scheme;
  SignatureKeyPairRecord() = default;
  SignatureKeyPairRecord(const SignatureKeyPairRecord&) = delete;
  SignatureKeyPairRecord& operator=(const SignatureKeyPairRecord&) = delete;
  SignatureKeyPairRecord(SignatureKeyPairRecord&&) = default;
  SignatureKeyPairRecord& operator=(SignatureKeyPairRecord&&) = default;
  ~SignatureKeyPairRecord() { util::secure_wipe(private_key.data(), private_key.size()); }

  static constexpr std::string_view record_name = "SignatureKeyPair";
  static constexpr auto fields() {
    using R = SignatureKeyPairRecord;
    return std::tuple{record::field("private", &R::private_key), record::field("public", &R::public_key),
                      record::field("signature_scheme", &R::signature_scheme)};
  }
};

struct SerializedSigner {
  util::Bytes signer_bytes;
  std::vector<std::pair<util::Bytes, util::Bytes>> mls_storage_entries;
  util::Bytes key_package_public_bytes;
  SerializedSigner() = default;
  SerializedSigner(const SerializedSigner&) = delete;
  SerializedSigner& operator=(const SerializedSigner&) = delete;
  SerializedSigner(SerializedSigner&&) = default;
  SerializedSigner& operator=(SerializedSigner&&) = default;
  ~SerializedSigner();

  static constexpr std::string_view record_name = "SerializedSigner";
  static constexpr auto fields() {
    using R = SerializedSigner;
    return std::tuple{record::field("signer_bytes", &R::signer_bytes),
                      record::field("mls_storage_entries", &R::mls_storage_entries),
                      record::field("key_package_public_bytes", &R::key_package_public_bytes)};
  }
};

// Ed25519 is the only scheme of the system's cipher suite; the others are
// named so that foreign records read with a clear refusal.
std::string signature_scheme_name(std::uint16_t code_point);

// A key pair to its MessagePack record (wiped by the caller).
tl::expected<util::SecretBytes, std::string> encode_signature_key_pair(const ::mls::SignatureKeyPair& pair);
tl::expected<::mls::SignatureKeyPair, std::string> decode_signature_key_pair(util::ByteView bytes);

tl::expected<util::SecretBytes, std::string> encode_serialized_signer(const SerializedSigner& signer);
tl::expected<SerializedSigner, std::string> decode_serialized_signer(util::ByteView bytes);

}  // namespace qor::runtime::crypto::mls::backend
