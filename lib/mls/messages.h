#pragma once
// Proposals, commits, group information, Welcome messages and the MLSMessage
// envelope, with their wire encodings.
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "mls/common.h"
#include "mls/key_package.h"
#include "mls/key_schedule.h"
#include "mls/ratchet_tree.h"
#include "mls/treekem.h"

namespace mls {

struct Add {
  KeyPackage key_package;
};
struct Update {
  LeafNode leaf_node;
};
struct Remove {
  std::uint32_t removed = 0;
};

enum class PskType : std::uint8_t { external = 1, resumption = 2 };

struct PreSharedKeyId {
  std::uint8_t psktype = 1;
  Bytes psk_id;            // external
  std::uint8_t usage = 0;  // resumption
  Bytes psk_group_id;
  std::uint64_t psk_epoch = 0;
  Bytes psk_nonce;
  void encode(tls::Writer& w) const;
  static PreSharedKeyId decode(tls::Reader& r);
};

// The following three are understood on the wire only; groups refuse them.
struct PreSharedKey {
  PreSharedKeyId psk;
};
struct ReInit {
  Bytes group_id;
  std::uint16_t version = 0;
  std::uint16_t cipher_suite = 0;
  ExtensionList extensions;
};
struct ExternalInit {
  Bytes kem_output;
};
struct GroupContextExtensions {
  ExtensionList extensions;
};
// A proposal of a type outside the protocol's own, kept as opaque bytes.
struct CustomProposal {
  std::uint16_t proposal_type = 0;
  Bytes data;
};

struct Proposal {
  std::variant<Add, Update, Remove, PreSharedKey, ReInit, ExternalInit, GroupContextExtensions, CustomProposal> value;
  std::uint16_t type() const;
  void encode(tls::Writer& w) const;
  static Proposal decode(tls::Reader& r);
};

struct ProposalOrRef {
  std::variant<Proposal, Bytes> value;  // by value, or a proposal reference
  void encode(tls::Writer& w) const;
  static ProposalOrRef decode(tls::Reader& r);
};

struct Commit {
  std::vector<ProposalOrRef> proposals;
  std::optional<UpdatePath> path;
  void encode(tls::Writer& w) const;
  static Commit decode(tls::Reader& r);
};

struct GroupInfo {
  GroupContext group_context;
  ExtensionList extensions;
  Bytes confirmation_tag;
  std::uint32_t signer = 0;
  Bytes signature;
  void encode(tls::Writer& w) const;
  static GroupInfo decode(tls::Reader& r);
  Bytes to_be_signed() const;
  Result<void> sign(const CipherSuite& suite, ByteView private_key);
  bool verify(const CipherSuite& suite, ByteView public_key) const;
};

struct GroupSecrets {
  Bytes joiner_secret;
  std::optional<Bytes> path_secret;
  std::vector<PreSharedKeyId> psks;
  void encode(tls::Writer& w) const;
  static GroupSecrets decode(tls::Reader& r);
};

struct EncryptedGroupSecrets {
  Bytes new_member;  // key package reference
  HpkeCiphertext encrypted_group_secrets;
  void encode(tls::Writer& w) const;
  static EncryptedGroupSecrets decode(tls::Reader& r);
};

struct Welcome {
  std::uint16_t cipher_suite = 1;
  std::vector<EncryptedGroupSecrets> secrets;
  Bytes encrypted_group_info;
  void encode(tls::Writer& w) const;
  static Welcome decode(tls::Reader& r);
};

// Serialized ratchet tree as carried by the ratchet_tree extension.
Bytes encode_ratchet_tree(const RatchetTree& tree);
Result<RatchetTree> decode_ratchet_tree(ByteView data);

}  // namespace mls
