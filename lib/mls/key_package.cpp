#include "mls/key_package.h"

namespace mls {

namespace {
void encode_leaf_content(const LeafNode& n, tls::Writer& w) {
  w.opaque(n.encryption_key);
  w.opaque(n.signature_key);
  n.credential.encode(w);
  n.capabilities.encode(w);
  w.u8(static_cast<std::uint8_t>(n.leaf_node_source));
  switch (n.leaf_node_source) {
    case LeafNodeSource::key_package:
      n.lifetime.encode(w);
      break;
    case LeafNodeSource::update:
      break;
    case LeafNodeSource::commit:
      w.opaque(n.parent_hash);
      break;
  }
  tls::write_vector(w, n.extensions);
}
}  // namespace

void LeafNode::encode(tls::Writer& w) const {
  encode_leaf_content(*this, w);
  w.opaque(signature);
}

LeafNode LeafNode::decode(tls::Reader& r) {
  LeafNode n;
  n.encryption_key = r.opaque();
  n.signature_key = r.opaque();
  n.credential = Credential::decode(r);
  n.capabilities = Capabilities::decode(r);
  auto source = r.u8();
  switch (source) {
    case 1:
      n.leaf_node_source = LeafNodeSource::key_package;
      n.lifetime = Lifetime::decode(r);
      break;
    case 2:
      n.leaf_node_source = LeafNodeSource::update;
      break;
    case 3:
      n.leaf_node_source = LeafNodeSource::commit;
      n.parent_hash = r.opaque();
      break;
    default:
      r.fail("invalid leaf node source " + std::to_string(source));
  }
  n.extensions = tls::read_vector<Extension>(r);
  n.signature = r.opaque();
  return n;
}

Bytes LeafNode::to_be_signed(ByteView group_id, std::uint32_t leaf_index) const {
  tls::Writer w;
  encode_leaf_content(*this, w);
  if (leaf_node_source != LeafNodeSource::key_package) {
    w.opaque(group_id);
    w.u32(leaf_index);
  }
  return w.take();
}

Result<void> LeafNode::sign(const CipherSuite& suite, ByteView signature_private_key, ByteView group_id,
                            std::uint32_t leaf_index) {
  MLS_ASSIGN(signature, suite.sign_with_label(signature_private_key, "LeafNodeTBS", to_be_signed(group_id, leaf_index)));
  return {};
}

bool LeafNode::verify(const CipherSuite& suite, ByteView group_id, std::uint32_t leaf_index) const {
  return suite.verify_with_label(signature_key, "LeafNodeTBS", to_be_signed(group_id, leaf_index), signature);
}

void KeyPackage::encode(tls::Writer& w) const {
  w.raw(to_be_signed());
  w.opaque(signature);
}

KeyPackage KeyPackage::decode(tls::Reader& r) {
  KeyPackage k;
  k.version = r.u16();
  k.cipher_suite = r.u16();
  k.init_key = r.opaque();
  k.leaf_node = LeafNode::decode(r);
  k.extensions = tls::read_vector<Extension>(r);
  k.signature = r.opaque();
  return k;
}

Bytes KeyPackage::to_be_signed() const {
  tls::Writer w;
  w.u16(version);
  w.u16(cipher_suite);
  w.opaque(init_key);
  leaf_node.encode(w);
  tls::write_vector(w, extensions);
  return w.take();
}

Result<void> KeyPackage::sign(const CipherSuite& suite, ByteView signature_private_key) {
  MLS_ASSIGN(signature, suite.sign_with_label(signature_private_key, "KeyPackageTBS", to_be_signed()));
  return {};
}

Bytes KeyPackage::ref(const CipherSuite& suite) const {
  return suite.ref_hash("MLS 1.0 KeyPackage Reference", tls::encode(*this));
}

Result<KeyPackageBundle> create_key_package(const CipherSuite& suite, Credential credential,
                                            const SignatureKeyPair& signer, const LeafNodeOptions& options) {
  KeyPackageBundle b;
  auto init = suite.generate_hpke_key_pair();
  auto enc = suite.generate_hpke_key_pair();
  b.init_private_key = std::move(init.private_key);
  b.encryption_private_key = std::move(enc.private_key);
  b.signature_private_key = signer.private_key;
  auto& kp = b.key_package;
  kp.cipher_suite = suite.id();
  kp.init_key = std::move(init.public_key);
  auto& leaf = kp.leaf_node;
  leaf.encryption_key = std::move(enc.public_key);
  leaf.signature_key = signer.public_key;
  leaf.credential = std::move(credential);
  leaf.capabilities = options.capabilities;
  leaf.leaf_node_source = LeafNodeSource::key_package;
  leaf.lifetime = options.lifetime;
  leaf.extensions = options.extensions;
  MLS_TRY(leaf.sign(suite, signer.private_key.view(), {}, 0));
  MLS_TRY(kp.sign(suite, signer.private_key.view()));
  MLS_TRY(validate_key_package(suite, kp, std::nullopt));
  return b;
}

Result<void> validate_leaf_node_standalone(const CipherSuite& suite, const LeafNode& leaf, ByteView group_id,
                                           std::uint32_t leaf_index, std::optional<std::uint64_t> now) {
  if (!leaf.verify(suite, group_id, leaf_index)) return fail("leaf node signature is invalid");
  if (!leaf.capabilities.supports_credential(leaf.credential.credential_type))
    return fail("leaf node credential type not listed in its capabilities");
  MLS_TRY(check_unique_extensions(leaf.extensions));
  for (const auto& e : leaf.extensions)
    if (!leaf.capabilities.supports_extension(e.extension_type))
      return fail("leaf node extension " + std::to_string(e.extension_type) + " not listed in its capabilities");
  bool lists_version = false;
  for (auto v : leaf.capabilities.versions) lists_version |= v == PROTOCOL_VERSION_MLS10;
  if (!lists_version) return fail("leaf node does not support MLS 1.0");
  bool lists_suite = false;
  for (auto s : leaf.capabilities.cipher_suites) lists_suite |= s == suite.id();
  if (!lists_suite) return fail("leaf node does not support the group's cipher suite");
  if (leaf.leaf_node_source == LeafNodeSource::key_package && now) {
    if (*now < leaf.lifetime.not_before || *now > leaf.lifetime.not_after)
      return fail("leaf node lifetime does not cover the current time");
  }
  if (leaf.encryption_key.empty() || leaf.signature_key.empty()) return fail("leaf node key missing");
  return {};
}

Result<void> validate_key_package(const CipherSuite& suite, const KeyPackage& kp, std::optional<std::uint64_t> now) {
  if (kp.version != PROTOCOL_VERSION_MLS10) return fail("key package is not MLS 1.0");
  if (kp.cipher_suite != suite.id()) return fail("key package cipher suite does not match");
  if (kp.leaf_node.leaf_node_source != LeafNodeSource::key_package)
    return fail("key package leaf node source is not key_package");
  if (!suite.verify_with_label(kp.leaf_node.signature_key, "KeyPackageTBS", kp.to_be_signed(), kp.signature))
    return fail("key package signature is invalid");
  MLS_TRY(validate_leaf_node_standalone(suite, kp.leaf_node, {}, 0, now));
  if (kp.init_key == kp.leaf_node.encryption_key) return fail("key package init key equals its encryption key");
  MLS_TRY(check_unique_extensions(kp.extensions));
  return {};
}

}  // namespace mls
