#pragma once
// Leaf nodes and key packages: how a member presents its keys, credential and
// capabilities, and the checks every received one must pass.
#include <cstdint>
#include <optional>

#include "mls/common.h"
#include "mls/credential.h"
#include "mls/crypto.h"

namespace mls {

enum class LeafNodeSource : std::uint8_t { key_package = 1, update = 2, commit = 3 };

struct LeafNode {
  Bytes encryption_key;
  Bytes signature_key;
  Credential credential;
  Capabilities capabilities;
  LeafNodeSource leaf_node_source = LeafNodeSource::key_package;
  Lifetime lifetime;   // key_package source
  Bytes parent_hash;   // commit source
  ExtensionList extensions;
  Bytes signature;

  void encode(tls::Writer& w) const;
  static LeafNode decode(tls::Reader& r);
  // The signed content; group id and leaf index are bound for update and commit sources.
  Bytes to_be_signed(ByteView group_id, std::uint32_t leaf_index) const;
  Result<void> sign(const CipherSuite& suite, ByteView signature_private_key, ByteView group_id,
                    std::uint32_t leaf_index);
  bool verify(const CipherSuite& suite, ByteView group_id, std::uint32_t leaf_index) const;
  friend bool operator==(const LeafNode&, const LeafNode&) = default;
};

struct KeyPackage {
  std::uint16_t version = PROTOCOL_VERSION_MLS10;
  std::uint16_t cipher_suite = 1;
  Bytes init_key;
  LeafNode leaf_node;
  ExtensionList extensions;
  Bytes signature;

  void encode(tls::Writer& w) const;
  static KeyPackage decode(tls::Reader& r);
  Bytes to_be_signed() const;
  Result<void> sign(const CipherSuite& suite, ByteView signature_private_key);
  Bytes ref(const CipherSuite& suite) const;
  friend bool operator==(const KeyPackage&, const KeyPackage&) = default;
};

// What the caller chooses for a new key package or leaf node.
struct LeafNodeOptions {
  Capabilities capabilities = Capabilities::defaults();
  ExtensionList extensions;
  Lifetime lifetime{0, UINT64_MAX};
};

// A key package together with the private keys that belong to it.
struct KeyPackageBundle {
  KeyPackage key_package;
  SecretBytes init_private_key;
  SecretBytes encryption_private_key;
  SecretBytes signature_private_key;
};

Result<KeyPackageBundle> create_key_package(const CipherSuite& suite, Credential credential,
                                            const SignatureKeyPair& signer, const LeafNodeOptions& options);

// Checks that do not depend on a group: signature, source, credential and
// capability consistency. `now` (seconds) checks the lifetime when given.
Result<void> validate_leaf_node_standalone(const CipherSuite& suite, const LeafNode& leaf, ByteView group_id,
                                           std::uint32_t leaf_index, std::optional<std::uint64_t> now);
Result<void> validate_key_package(const CipherSuite& suite, const KeyPackage& kp, std::optional<std::uint64_t> now);

}  // namespace mls
