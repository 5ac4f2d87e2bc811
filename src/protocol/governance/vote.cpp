#include "protocol/governance/vote.h"

#include <string>

#include "bytes/cursor.h"
#include "crypto/signature.h"
#include "jcs/jcs.h"
#include "primitives/primitives.h"

namespace qor::protocol::context::governance {

namespace {

constexpr std::string_view PROPOSAL_TAG = "QOR-PROPOSAL-V1:";
constexpr std::string_view VOTE_TAG = "QOR-VOTE-V1:";


}  // namespace

ProposalId compute_proposal_id(std::string_view context_id, std::string_view proposer_did,
                               util::ByteView action_json, std::uint64_t created_at) {
  // Length fields are u32: an input of 4 GiB or more empties the builder, and
  // its digest then matches no proposal ever made (the tag is missing).
  util::ByteWriter w;
  w.raw(PROPOSAL_TAG).u32_prefixed(context_id).u32_prefixed(proposer_did).u32_prefixed(action_json).u64(created_at);
  return primitives::sha256(w.view());
}

tl::expected<VoteHash, GovernanceError> compute_vote_hash(const ProposalId& proposal_id, std::string_view voter_did,
                                                          VoteType vote, std::uint64_t timestamp) {
  auto vote_json = jcs::to_vec(vote);
  if (!vote_json) return tl::unexpected(GovernanceError::serialization(vote_json.error()));
  util::ByteWriter w;
  w.raw(VOTE_TAG).raw(proposal_id).u32_prefixed(voter_did).u32_prefixed(*vote_json).u64(timestamp);
  if (!w.ok()) return tl::unexpected(GovernanceError::serialization("vote field longer than 2^32-1 bytes"));
  return primitives::sha256(w.view());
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
