#pragma once
// Message framing: content, authentication data, PublicMessage (signed and
// MACed) and PrivateMessage (encrypted under the secret tree), and the
// MLSMessage envelope.
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

#include "mls/common.h"
#include "mls/messages.h"
#include "mls/secret_tree.h"

namespace mls {

enum class WireFormat : std::uint16_t {
  public_message = 1,
  private_message = 2,
  welcome = 3,
  group_info = 4,
  key_package = 5,
};

enum class ContentType : std::uint8_t { application = 1, proposal = 2, commit = 3 };

enum class SenderType : std::uint8_t { member = 1, external = 2, new_member_proposal = 3, new_member_commit = 4 };

struct Sender {
  SenderType sender_type = SenderType::member;
  std::uint32_t index = 0;  // leaf index of a member, or external sender index
  void encode(tls::Writer& w) const;
  static Sender decode(tls::Reader& r);
};

struct FramedContent {
  Bytes group_id;
  std::uint64_t epoch = 0;
  Sender sender;
  Bytes authenticated_data;
  std::variant<Bytes, Proposal, Commit> content;  // application data, proposal or commit
  ContentType content_type() const { return static_cast<ContentType>(content.index() + 1); }
  void encode(tls::Writer& w) const;
  static FramedContent decode(tls::Reader& r);
};

struct FramedContentAuthData {
  Bytes signature;
  Bytes confirmation_tag;  // commits only
  void encode(tls::Writer& w, ContentType type) const;
  static FramedContentAuthData decode(tls::Reader& r, ContentType type);
};

struct AuthenticatedContent {
  WireFormat wire_format = WireFormat::public_message;
  FramedContent content;
  FramedContentAuthData auth;
  void encode(tls::Writer& w) const;
  static AuthenticatedContent decode(tls::Reader& r);
  // The input of the confirmed transcript hash (everything but the confirmation tag).
  Bytes confirmed_transcript_hash_input() const;
};

struct PublicMessage {
  FramedContent content;
  FramedContentAuthData auth;
  Bytes membership_tag;  // member senders only
  void encode(tls::Writer& w) const;
  static PublicMessage decode(tls::Reader& r);
};

struct PrivateMessage {
  Bytes group_id;
  std::uint64_t epoch = 0;
  ContentType content_type = ContentType::application;
  Bytes authenticated_data;
  Bytes encrypted_sender_data;
  Bytes ciphertext;
  void encode(tls::Writer& w) const;
  static PrivateMessage decode(tls::Reader& r);
};

struct MlsMessage {
  std::uint16_t version = PROTOCOL_VERSION_MLS10;
  std::variant<PublicMessage, PrivateMessage, Welcome, GroupInfo, KeyPackage> message;
  WireFormat wire_format() const { return static_cast<WireFormat>(message.index() + 1); }
  void encode(tls::Writer& w) const;
  static MlsMessage decode(tls::Reader& r);
};

// Signs content as a member (the group context is bound into the signature).
Result<AuthenticatedContent> sign_framed_content(const CipherSuite& suite, WireFormat wire_format,
                                                 FramedContent content, const GroupContext& context,
                                                 ByteView signature_private_key);
Result<AuthenticatedContent> sign_framed_content(const CipherSuite& suite, WireFormat wire_format,
                                                 FramedContent content, const GroupContext& context,
                                                 const PreparedSigner& signer);
bool verify_framed_content(const CipherSuite& suite, const AuthenticatedContent& content, const GroupContext& context,
                           ByteView signature_public_key);

Result<PublicMessage> protect_public(const CipherSuite& suite, const AuthenticatedContent& content,
                                     const GroupContext& context, ByteView membership_key);
// Checks the membership tag and returns the authenticated content (signature not yet checked).
Result<AuthenticatedContent> unprotect_public(const CipherSuite& suite, const PublicMessage& message,
                                              const GroupContext& context, ByteView membership_key);

Result<PrivateMessage> protect_private(const CipherSuite& suite, const AuthenticatedContent& content,
                                       SecretTree& secret_tree, ByteView sender_data_secret, std::size_t padding);
// Decrypts sender data and content. The sender's ratchet stays moved only
// when `authenticate` (given the decoded content, typically checking its
// signature against the sender's key) succeeds; without it the caller checks
// the signature and the ratchet moves as soon as the content decrypts.
Result<AuthenticatedContent> unprotect_private(
    const CipherSuite& suite, const PrivateMessage& message, SecretTree& secret_tree, ByteView sender_data_secret,
    const std::function<Result<void>(const AuthenticatedContent&)>& authenticate = nullptr);

// Key and nonce protecting the sender data, derived from a sample of the ciphertext.
Result<std::pair<SecretBytes, SecretBytes>> sender_data_key_nonce(const CipherSuite& suite,
                                                                  ByteView sender_data_secret, ByteView ciphertext);

Bytes make_proposal_ref(const CipherSuite& suite, const AuthenticatedContent& content);

}  // namespace mls
