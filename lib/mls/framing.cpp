#include "mls/framing.h"

#include "primitives/primitives.h"

namespace mls {

void Sender::encode(tls::Writer& w) const {
  w.u8(static_cast<std::uint8_t>(sender_type));
  if (sender_type == SenderType::member || sender_type == SenderType::external) w.u32(index);
}

Sender Sender::decode(tls::Reader& r) {
  Sender s;
  auto t = r.u8();
  if (t < 1 || t > 4) {
    r.fail("invalid sender type");
    return s;
  }
  s.sender_type = static_cast<SenderType>(t);
  if (s.sender_type == SenderType::member || s.sender_type == SenderType::external) s.index = r.u32();
  return s;
}

namespace {
void encode_content_body(tls::Writer& w, const std::variant<Bytes, Proposal, Commit>& content) {
  if (const auto* app = std::get_if<Bytes>(&content)) {
    w.opaque(*app);
  } else if (const auto* p = std::get_if<Proposal>(&content)) {
    p->encode(w);
  } else {
    std::get<Commit>(content).encode(w);
  }
}

std::variant<Bytes, Proposal, Commit> decode_content_body(tls::Reader& r, std::uint8_t type) {
  switch (type) {
    case 1: return r.opaque();
    case 2: return Proposal::decode(r);
    case 3: return Commit::decode(r);
    default:
      r.fail("invalid content type " + std::to_string(type));
      return Bytes{};
  }
}
}  // namespace

void FramedContent::encode(tls::Writer& w) const {
  w.opaque(group_id);
  w.u64(epoch);
  sender.encode(w);
  w.opaque(authenticated_data);
  w.u8(static_cast<std::uint8_t>(content_type()));
  encode_content_body(w, content);
}

FramedContent FramedContent::decode(tls::Reader& r) {
  FramedContent c;
  c.group_id = r.opaque();
  c.epoch = r.u64();
  c.sender = Sender::decode(r);
  c.authenticated_data = r.opaque();
  c.content = decode_content_body(r, r.u8());
  return c;
}

void FramedContentAuthData::encode(tls::Writer& w, ContentType type) const {
  w.opaque(signature);
  if (type == ContentType::commit) w.opaque(confirmation_tag);
}

FramedContentAuthData FramedContentAuthData::decode(tls::Reader& r, ContentType type) {
  FramedContentAuthData a;
  a.signature = r.opaque();
  if (type == ContentType::commit) a.confirmation_tag = r.opaque();
  return a;
}

void AuthenticatedContent::encode(tls::Writer& w) const {
  w.u16(static_cast<std::uint16_t>(wire_format));
  content.encode(w);
  auth.encode(w, content.content_type());
}

AuthenticatedContent AuthenticatedContent::decode(tls::Reader& r) {
  AuthenticatedContent a;
  auto wf = r.u16();
  if (wf != 1 && wf != 2) r.fail("invalid wire format for content");
  a.wire_format = static_cast<WireFormat>(wf);
  a.content = FramedContent::decode(r);
  a.auth = FramedContentAuthData::decode(r, a.content.content_type());
  return a;
}

Bytes AuthenticatedContent::confirmed_transcript_hash_input() const {
  tls::Writer w;
  w.u16(static_cast<std::uint16_t>(wire_format));
  content.encode(w);
  w.opaque(auth.signature);
  return w.take();
}

void PublicMessage::encode(tls::Writer& w) const {
  content.encode(w);
  auth.encode(w, content.content_type());
  if (content.sender.sender_type == SenderType::member) w.opaque(membership_tag);
}

PublicMessage PublicMessage::decode(tls::Reader& r) {
  PublicMessage m;
  m.content = FramedContent::decode(r);
  m.auth = FramedContentAuthData::decode(r, m.content.content_type());
  if (m.content.sender.sender_type == SenderType::member) m.membership_tag = r.opaque();
  return m;
}

void PrivateMessage::encode(tls::Writer& w) const {
  w.opaque(group_id);
  w.u64(epoch);
  w.u8(static_cast<std::uint8_t>(content_type));
  w.opaque(authenticated_data);
  w.opaque(encrypted_sender_data);
  w.opaque(ciphertext);
}

PrivateMessage PrivateMessage::decode(tls::Reader& r) {
  PrivateMessage m;
  m.group_id = r.opaque();
  m.epoch = r.u64();
  auto t = r.u8();
  if (t < 1 || t > 3) r.fail("invalid content type");
  m.content_type = static_cast<ContentType>(t);
  m.authenticated_data = r.opaque();
  m.encrypted_sender_data = r.opaque();
  m.ciphertext = r.opaque();
  return m;
}

void MlsMessage::encode(tls::Writer& w) const {
  w.u16(version);
  w.u16(static_cast<std::uint16_t>(wire_format()));
  std::visit([&](const auto& m) { m.encode(w); }, message);
}

MlsMessage MlsMessage::decode(tls::Reader& r) {
  MlsMessage m;
  m.version = r.u16();
  if (r.ok() && m.version != PROTOCOL_VERSION_MLS10) r.fail("unsupported protocol version");
  auto wf = r.u16();
  switch (wf) {
    case 1: m.message = PublicMessage::decode(r); break;
    case 2: m.message = PrivateMessage::decode(r); break;
    case 3: m.message = Welcome::decode(r); break;
    case 4: m.message = GroupInfo::decode(r); break;
    case 5: m.message = KeyPackage::decode(r); break;
    default: r.fail("unknown wire format " + std::to_string(wf));
  }
  return m;
}

namespace {
Bytes framed_content_tbs(WireFormat wire_format, const FramedContent& content, const GroupContext& context) {
  tls::Writer w;
  w.u16(PROTOCOL_VERSION_MLS10);
  w.u16(static_cast<std::uint16_t>(wire_format));
  content.encode(w);
  if (content.sender.sender_type == SenderType::member || content.sender.sender_type == SenderType::new_member_commit)
    context.encode(w);
  return w.take();
}

Bytes membership_tag_input(const AuthenticatedContent& ac, const GroupContext& context) {
  tls::Writer w;
  w.raw(framed_content_tbs(ac.wire_format, ac.content, context));
  ac.auth.encode(w, ac.content.content_type());
  return w.take();
}
}  // namespace

Result<AuthenticatedContent> sign_framed_content(const CipherSuite& suite, WireFormat wire_format,
                                                 FramedContent content, const GroupContext& context,
                                                 ByteView signature_private_key) {
  AuthenticatedContent ac;
  ac.wire_format = wire_format;
  ac.content = std::move(content);
  MLS_ASSIGN(ac.auth.signature, suite.sign_with_label(signature_private_key, "FramedContentTBS",
                                                      framed_content_tbs(wire_format, ac.content, context)));
  return ac;
}

Result<AuthenticatedContent> sign_framed_content(const CipherSuite& suite, WireFormat wire_format,
                                                 FramedContent content, const GroupContext& context,
                                                 const PreparedSigner& signer) {
  AuthenticatedContent ac;
  ac.wire_format = wire_format;
  ac.content = std::move(content);
  MLS_ASSIGN(ac.auth.signature,
             suite.sign_with_label(signer, "FramedContentTBS", framed_content_tbs(wire_format, ac.content, context)));
  return ac;
}

bool verify_framed_content(const CipherSuite& suite, const AuthenticatedContent& ac, const GroupContext& context,
                           ByteView signature_public_key) {
  return suite.verify_with_label(signature_public_key, "FramedContentTBS",
                                 framed_content_tbs(ac.wire_format, ac.content, context), ac.auth.signature);
}

Result<PublicMessage> protect_public(const CipherSuite& suite, const AuthenticatedContent& ac,
                                     const GroupContext& context, ByteView membership_key) {
  if (ac.wire_format != WireFormat::public_message) return fail("content not framed for a public message");
  if (ac.content.content_type() == ContentType::application)
    return fail("application messages must not be sent as public messages");
  PublicMessage m;
  m.content = ac.content;
  m.auth = ac.auth;
  if (ac.content.sender.sender_type == SenderType::member)
    m.membership_tag = suite.mac(membership_key, membership_tag_input(ac, context));
  return m;
}

Result<AuthenticatedContent> unprotect_public(const CipherSuite& suite, const PublicMessage& m,
                                              const GroupContext& context, ByteView membership_key) {
  AuthenticatedContent ac{WireFormat::public_message, m.content, m.auth};
  if (m.content.content_type() == ContentType::application)
    return fail("application messages must not be sent as public messages");
  if (m.content.sender.sender_type == SenderType::member &&
      !suite.verify_mac(membership_key, membership_tag_input(ac, context), m.membership_tag))
    return fail("membership tag is invalid");
  return ac;
}

Result<std::pair<SecretBytes, SecretBytes>> sender_data_key_nonce(const CipherSuite& suite,
                                                                  ByteView sender_data_secret, ByteView ciphertext) {
  auto sample = ciphertext.first(std::min(ciphertext.size(), suite.hash_size()));
  MLS_ASSIGN(auto key, suite.expand_with_label(sender_data_secret, "key", sample, suite.aead_key_size()));
  MLS_ASSIGN(auto nonce, suite.expand_with_label(sender_data_secret, "nonce", sample, suite.aead_nonce_size()));
  return std::make_pair(std::move(key), std::move(nonce));
}

namespace {
Bytes sender_data_aad(const Bytes& group_id, std::uint64_t epoch, ContentType type) {
  tls::Writer w;
  w.opaque(group_id);
  w.u64(epoch);
  w.u8(static_cast<std::uint8_t>(type));
  return w.take();
}

Bytes content_aad(const Bytes& group_id, std::uint64_t epoch, ContentType type, const Bytes& authenticated_data) {
  tls::Writer w;
  w.opaque(group_id);
  w.u64(epoch);
  w.u8(static_cast<std::uint8_t>(type));
  w.opaque(authenticated_data);
  return w.take();
}

Bytes apply_reuse_guard(ByteView nonce, ByteView guard) {
  Bytes out(nonce.begin(), nonce.end());
  for (std::size_t i = 0; i < 4; ++i) out[i] ^= guard[i];
  return out;
}
}  // namespace

Result<PrivateMessage> protect_private(const CipherSuite& suite, const AuthenticatedContent& ac,
                                       SecretTree& secret_tree, ByteView sender_data_secret, std::size_t padding) {
  if (ac.wire_format != WireFormat::private_message) return fail("content not framed for a private message");
  if (ac.content.sender.sender_type != SenderType::member) return fail("only members send private messages");
  const auto type = ac.content.content_type();
  PrivateMessage m;
  m.group_id = ac.content.group_id;
  m.epoch = ac.content.epoch;
  m.content_type = type;
  m.authenticated_data = ac.content.authenticated_data;

  tls::Writer pt;
  encode_content_body(pt, ac.content.content);
  ac.auth.encode(pt, type);
  pt.raw(Bytes(padding, 0));

  auto leaf = ac.content.sender.index;
  MLS_ASSIGN(auto kn, secret_tree.next(leaf, type == ContentType::application ? RatchetType::application
                                                                                : RatchetType::handshake));
  auto guard = primitives::random_bytes(4);
  MLS_ASSIGN(m.ciphertext,
             suite.aead_seal(kn.key.view(), apply_reuse_guard(kn.nonce.view(), guard),
                             content_aad(m.group_id, m.epoch, type, m.authenticated_data), pt.bytes()));

  tls::Writer sd;
  sd.u32(leaf);
  sd.u32(kn.generation);
  sd.raw(guard);
  MLS_ASSIGN(auto sdkn, sender_data_key_nonce(suite, sender_data_secret, m.ciphertext));
  MLS_ASSIGN(m.encrypted_sender_data, suite.aead_seal(sdkn.first.view(), sdkn.second.view(),
                                                      sender_data_aad(m.group_id, m.epoch, type), sd.bytes()));
  return m;
}

Result<AuthenticatedContent> unprotect_private(
    const CipherSuite& suite, const PrivateMessage& m, SecretTree& secret_tree, ByteView sender_data_secret,
    const std::function<Result<void>(const AuthenticatedContent&)>& authenticate) {
  MLS_ASSIGN(auto sdkn, sender_data_key_nonce(suite, sender_data_secret, m.ciphertext));
  auto sd = suite.aead_open(sdkn.first.view(), sdkn.second.view(), sender_data_aad(m.group_id, m.epoch, m.content_type),
                            m.encrypted_sender_data);
  if (!sd) return fail("sender data could not be decrypted");
  tls::Reader sdr(*sd);
  auto leaf = sdr.u32();
  auto generation = sdr.u32();
  auto guard = sdr.raw(4);
  MLS_TRY(sdr.finish());

  MLS_ASSIGN(auto* ratchet, secret_tree.ratchet(leaf, m.content_type == ContentType::application
                                                        ? RatchetType::application
                                                        : RatchetType::handshake));
  // A forged message must not use up the key of the genuine one, nor move the
  // ratchet past it: the step is undone unless the content decrypts, decodes
  // and authenticates.
  HashRatchet before = *ratchet;
  auto undo = [&](std::string why) -> Result<AuthenticatedContent> {
    *ratchet = std::move(before);
    return fail(std::move(why));
  };
  MLS_ASSIGN(auto kn, ratchet->get(generation, secret_tree.config()));
  auto pt = suite.aead_open(kn.key.view(), apply_reuse_guard(kn.nonce.view(), guard),
                            content_aad(m.group_id, m.epoch, m.content_type, m.authenticated_data), m.ciphertext);
  if (!pt) return undo("message content could not be decrypted");

  AuthenticatedContent ac;
  ac.wire_format = WireFormat::private_message;
  ac.content.group_id = m.group_id;
  ac.content.epoch = m.epoch;
  ac.content.sender = Sender{SenderType::member, leaf};
  ac.content.authenticated_data = m.authenticated_data;
  tls::Reader r(*pt);
  ac.content.content = decode_content_body(r, static_cast<std::uint8_t>(m.content_type));
  ac.auth = FramedContentAuthData::decode(r, m.content_type);
  if (!r.ok()) return undo("malformed message content: " + r.error());
  for (auto b : r.rest())
    if (b != 0) return undo("message padding is not all zeros");
  if (authenticate) {
    if (auto ok = authenticate(ac); !ok) return undo(ok.error());
  }
  return ac;
}

Bytes make_proposal_ref(const CipherSuite& suite, const AuthenticatedContent& content) {
  return suite.ref_hash("MLS 1.0 Proposal Reference", tls::encode(content));
}

}  // namespace mls
