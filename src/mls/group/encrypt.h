#pragma once
// Application messages of a group, and reading any incoming group message
// with its sender named by the DID in the sender's leaf credential.
#include <string>
#include <variant>

#include "clock/clock.h"
#include "mls/framing.h"
#include "mls/group/group.h"

namespace qor::mls::encrypt {

using group::Result;

struct ApplicationMessage {
  util::Bytes plaintext;
  std::string sender_did;
};
// A commit, now merged: the group is at the new epoch.
struct CommitMerged {
  std::string sender_did;
};
// A proposal; it is not kept for a later commit.
struct ProposalReceived {
  std::string sender_did;
};
using DecryptedContent = std::variant<ApplicationMessage, CommitMerged, ProposalReceived>;

// The fixed text of a caught abnormal end of the MLS library.
inline constexpr std::string_view LIBRARY_ABORT_TEXT =
    "the MLS library (lib/mls) terminated abnormally during message processing";

// The DID of the QorCredential inside a basic credential.
Result<std::string> credential_to_did(const ::mls::Credential& credential);

// An encrypted application message of the current epoch, signed by this member.
Result<::mls::MlsMessage> encrypt(group::QorMlsGroup& group, util::ByteView plaintext);

// The RFC 9420 encoding of an MLSMessage.
Result<util::Bytes> serialize_ciphertext(const ::mls::MlsMessage& message);

// Reads one incoming group message. A commit is merged only when every key
// package it adds is inside its lifetime window by `clock`, the group's
// authoriser allows its adds and removes, and every leaf it brings in or
// replaces binds its signature key to a DID that holds no other leaf.
Result<DecryptedContent> decrypt_with_sender_did(group::QorMlsGroup& group, util::ByteView bytes,
                                                 const clock::Clock& clock);

}  // namespace qor::mls::encrypt
