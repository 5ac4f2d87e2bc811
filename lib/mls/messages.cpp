#include "mls/messages.h"

namespace mls {

void PreSharedKeyId::encode(tls::Writer& w) const {
  w.u8(psktype);
  if (psktype == static_cast<std::uint8_t>(PskType::external)) {
    w.opaque(psk_id);
  } else {
    w.u8(usage);
    w.opaque(psk_group_id);
    w.u64(psk_epoch);
  }
  w.opaque(psk_nonce);
}

PreSharedKeyId PreSharedKeyId::decode(tls::Reader& r) {
  PreSharedKeyId p;
  p.psktype = r.u8();
  if (p.psktype == 1) {
    p.psk_id = r.opaque();
  } else if (p.psktype == 2) {
    p.usage = r.u8();
    p.psk_group_id = r.opaque();
    p.psk_epoch = r.u64();
  } else {
    r.fail("invalid PSK type");
  }
  p.psk_nonce = r.opaque();
  return p;
}

std::uint16_t Proposal::type() const {
  switch (value.index()) {
    case 0: return proposal_type::add;
    case 1: return proposal_type::update;
    case 2: return proposal_type::remove;
    case 3: return proposal_type::psk;
    case 4: return proposal_type::reinit;
    case 5: return proposal_type::external_init;
    case 6: return proposal_type::group_context_extensions;
    default: return std::get<CustomProposal>(value).proposal_type;
  }
}

void Proposal::encode(tls::Writer& w) const {
  w.u16(type());
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, Add>) {
          p.key_package.encode(w);
        } else if constexpr (std::is_same_v<T, Update>) {
          p.leaf_node.encode(w);
        } else if constexpr (std::is_same_v<T, Remove>) {
          w.u32(p.removed);
        } else if constexpr (std::is_same_v<T, PreSharedKey>) {
          p.psk.encode(w);
        } else if constexpr (std::is_same_v<T, ReInit>) {
          w.opaque(p.group_id);
          w.u16(p.version);
          w.u16(p.cipher_suite);
          tls::write_vector(w, p.extensions);
        } else if constexpr (std::is_same_v<T, ExternalInit>) {
          w.opaque(p.kem_output);
        } else if constexpr (std::is_same_v<T, GroupContextExtensions>) {
          tls::write_vector(w, p.extensions);
        } else {
          w.opaque(p.data);
        }
      },
      value);
}

Proposal Proposal::decode(tls::Reader& r) {
  auto type = r.u16();
  switch (type) {
    case proposal_type::add: return Proposal{Add{KeyPackage::decode(r)}};
    case proposal_type::update: return Proposal{Update{LeafNode::decode(r)}};
    case proposal_type::remove: return Proposal{Remove{r.u32()}};
    case proposal_type::psk: return Proposal{PreSharedKey{PreSharedKeyId::decode(r)}};
    case proposal_type::reinit: {
      ReInit p;
      p.group_id = r.opaque();
      p.version = r.u16();
      p.cipher_suite = r.u16();
      p.extensions = tls::read_vector<Extension>(r);
      return Proposal{p};
    }
    case proposal_type::external_init: return Proposal{ExternalInit{r.opaque()}};
    case proposal_type::group_context_extensions:
      return Proposal{GroupContextExtensions{tls::read_vector<Extension>(r)}};
    default:
      // Other proposal types have no defined body to skip over safely.
      r.fail("unsupported proposal type " + std::to_string(type));
      return Proposal{Remove{}};
  }
}

void ProposalOrRef::encode(tls::Writer& w) const {
  if (const auto* p = std::get_if<Proposal>(&value)) {
    w.u8(1);
    p->encode(w);
  } else {
    w.u8(2);
    w.opaque(std::get<Bytes>(value));
  }
}

ProposalOrRef ProposalOrRef::decode(tls::Reader& r) {
  auto type = r.u8();
  if (type == 1) return ProposalOrRef{Proposal::decode(r)};
  if (type == 2) return ProposalOrRef{r.opaque()};
  r.fail("invalid proposal-or-reference type");
  return ProposalOrRef{Bytes{}};
}

void Commit::encode(tls::Writer& w) const {
  tls::write_vector(w, proposals);
  w.optional(path, [](tls::Writer& ww, const UpdatePath& p) { p.encode(ww); });
}

Commit Commit::decode(tls::Reader& r) {
  Commit c;
  c.proposals = tls::read_vector<ProposalOrRef>(r);
  if (r.optional_present()) c.path = UpdatePath::decode(r);
  return c;
}

Bytes GroupInfo::to_be_signed() const {
  tls::Writer w;
  group_context.encode(w);
  tls::write_vector(w, extensions);
  w.opaque(confirmation_tag);
  w.u32(signer);
  return w.take();
}

void GroupInfo::encode(tls::Writer& w) const {
  w.raw(to_be_signed());
  w.opaque(signature);
}

GroupInfo GroupInfo::decode(tls::Reader& r) {
  GroupInfo g;
  g.group_context = GroupContext::decode(r);
  g.extensions = tls::read_vector<Extension>(r);
  g.confirmation_tag = r.opaque();
  g.signer = r.u32();
  g.signature = r.opaque();
  return g;
}

Result<void> GroupInfo::sign(const CipherSuite& suite, ByteView private_key) {
  MLS_ASSIGN(signature, suite.sign_with_label(private_key, "GroupInfoTBS", to_be_signed()));
  return {};
}

bool GroupInfo::verify(const CipherSuite& suite, ByteView public_key) const {
  return suite.verify_with_label(public_key, "GroupInfoTBS", to_be_signed(), signature);
}

void GroupSecrets::encode(tls::Writer& w) const {
  w.opaque(joiner_secret);
  w.optional(path_secret, [](tls::Writer& ww, const Bytes& s) { ww.opaque(s); });
  tls::write_vector(w, psks);
}

GroupSecrets GroupSecrets::decode(tls::Reader& r) {
  GroupSecrets g;
  g.joiner_secret = r.opaque();
  if (r.optional_present()) g.path_secret = r.opaque();
  g.psks = tls::read_vector<PreSharedKeyId>(r);
  return g;
}

void EncryptedGroupSecrets::encode(tls::Writer& w) const {
  w.opaque(new_member);
  encrypted_group_secrets.encode(w);
}

EncryptedGroupSecrets EncryptedGroupSecrets::decode(tls::Reader& r) {
  EncryptedGroupSecrets e;
  e.new_member = r.opaque();
  e.encrypted_group_secrets = HpkeCiphertext::decode(r);
  return e;
}

void Welcome::encode(tls::Writer& w) const {
  w.u16(cipher_suite);
  tls::write_vector(w, secrets);
  w.opaque(encrypted_group_info);
}

Welcome Welcome::decode(tls::Reader& r) {
  Welcome wm;
  wm.cipher_suite = r.u16();
  wm.secrets = tls::read_vector<EncryptedGroupSecrets>(r);
  wm.encrypted_group_info = r.opaque();
  return wm;
}

Bytes encode_ratchet_tree(const RatchetTree& tree) { return tls::encode(tree); }

Result<RatchetTree> decode_ratchet_tree(ByteView data) { return tls::decode<RatchetTree>(data); }

}  // namespace mls
