#pragma once
// A sealed invitation: the signed invitation bundle sealed by HPKE to the
// invitee's #active key, with the two hints the seal binds (context id and
// inviting DID). Its wire form is one MessagePack map of the four named
// fields in order, byte strings as bin; it travels between participants.
#include <string>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "record/bin_bytes.h"
#include "record/record.h"

namespace qor::runtime::lifecycle {

// An invitation waits on the relays for 7 days.
inline constexpr std::uint32_t SEALED_INVITATION_TTL_SECS = 604'800;

struct SealedInvitation {
  std::string context_id;   // 64 lower-case hex digits
  std::string creator_did;  // the inviting member
  util::Bytes enc;          // HPKE encapsulated key, 32 bytes
  util::Bytes ciphertext;   // the sealed bundle with its tag

  bool operator==(const SealedInvitation&) const = default;
  static constexpr std::string_view record_name = "SealedInvitation";
  static constexpr auto fields() {
    using S = SealedInvitation;
    return std::tuple{record::field("context_id", &S::context_id), record::field("creator_did", &S::creator_did),
                      record::field("enc", &S::enc, record::BinBytesCodec{}),
                      record::field("ciphertext", &S::ciphertext, record::BinBytesCodec{})};
  }

  // Fails with the encoder's error text.
  tl::expected<util::Bytes, std::string> to_wire_bytes() const;
  // The named map (or the positional array); an `enc` of another length
  // than 32 bytes is refused.
  static tl::expected<SealedInvitation, std::string> from_wire_bytes(util::ByteView bytes);
};

}  // namespace qor::runtime::lifecycle
