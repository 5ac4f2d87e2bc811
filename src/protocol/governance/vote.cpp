#include "protocol/governance/vote.h"

#include <string>

#include "crypto/signature.h"
#include "jcs/jcs.h"
#include "primitives/primitives.h"

namespace qor::protocol::context::governance {

namespace {

constexpr std::string_view PROPOSAL_TAG = "QOR-PROPOSAL-V1:";
constexpr std::string_view VOTE_TAG = "QOR-VOTE-V1:";

util::ByteView bytes_of(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

void put_u64(primitives::Sha256& h, std::uint64_t v) {
  std::array<std::uint8_t, 8> be{};
  for (int i = 7; i >= 0; --i) {
    be[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v & 0xff);
    v >>= 8;
  }
  h.update(be);
}

// A length-prefixed field. Lengths are u32 on the wire; nothing of 4 GiB or
// more is ever hashed here (DIDs, context ids and actions are far smaller).
void put_field(primitives::Sha256& h, util::ByteView data) {
  const auto n = static_cast<std::uint32_t>(data.size());
  const std::array<std::uint8_t, 4> be{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                       static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  h.update(be);
  h.update(data);
}

}  // namespace

ProposalId compute_proposal_id(std::string_view context_id, std::string_view proposer_did,
                               util::ByteView action_json, std::uint64_t created_at) {
  primitives::Sha256 h;
  h.update(bytes_of(PROPOSAL_TAG));
  put_field(h, bytes_of(context_id));
  put_field(h, bytes_of(proposer_did));
  put_field(h, action_json);
  put_u64(h, created_at);
  return h.finish();
}

tl::expected<VoteHash, GovernanceError> compute_vote_hash(const ProposalId& proposal_id, std::string_view voter_did,
                                                          VoteType vote, std::uint64_t timestamp) {
  auto vote_json = jcs::to_vec(vote);
  if (!vote_json) return tl::unexpected(GovernanceError::serialization(vote_json.error()));
  primitives::Sha256 h;
  h.update(bytes_of(VOTE_TAG));
  h.update(proposal_id);
  put_field(h, bytes_of(voter_did));
  put_field(h, *vote_json);
  put_u64(h, timestamp);
  return h.finish();
}

tl::expected<SignedVote, GovernanceError> sign_vote(const ProposalId& proposal_id, VoteType vote,
                                                    std::string_view voter_did, std::uint64_t timestamp,
                                                    util::ByteView signing_key) {
  auto hash = compute_vote_hash(proposal_id, voter_did, vote, timestamp);
  if (!hash) return tl::unexpected(hash.error());
  auto signature = primitives::ed25519_sign(signing_key, *hash);
  if (!signature) return tl::unexpected(GovernanceError::signing_failed(signature.error()));
  return SignedVote{did::DID::from(voter_did), vote, timestamp, std::move(*signature)};
}

tl::expected<void, GovernanceError> verify_vote(const ProposalId& proposal_id, const SignedVote& vote,
                                                const did::PublicKey& verifying_key) {
  auto hash = compute_vote_hash(proposal_id, vote.voter_did.as_str(), vote.vote, vote.timestamp);
  if (!hash) return tl::unexpected(hash.error());
  if (vote.signature.size() != primitives::ED25519_SIGNATURE_LEN) {
    return tl::unexpected(GovernanceError::verification_failed("signature must be 64 bytes, got " +
                                                               std::to_string(vote.signature.size())));
  }
  if (!qor::crypto::verify_ed25519_signature(verifying_key, *hash, vote.signature)) {
    // The one reason the check gives, whatever failed: the key, S or the equation.
    return tl::unexpected(
        GovernanceError::verification_failed("signature error: Verification equation was not satisfied"));
  }
  return {};
}

}  // namespace qor::protocol::context::governance
