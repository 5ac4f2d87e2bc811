#pragma once
// Proposal ids and vote signatures. Pure functions: the caller passes the
// time and the keys.
//
// Both hashes are SHA-256 over an ASCII tag and typed fields: texts behind
// their byte length as u32 big-endian, the 32-byte id raw, times as u64
// big-endian. Stored votes verify only against this exact preimage.
//   proposal id: "QOR-PROPOSAL-V1:" | len context_id | len proposer DID |
//                len action canonical JSON | created_at
//   vote hash:   "QOR-VOTE-V1:" | proposal id | len voter DID |
//                len vote canonical JSON ("\"Approve\"" or "\"Reject\"") | timestamp
#include <array>
#include <cstdint>
#include <string_view>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "did/did.h"
#include "protocol/governance/governance_error.h"
#include "protocol/governance/records.h"

namespace qor::protocol::context::governance {

using VoteHash = std::array<std::uint8_t, 32>;

// `action_json`: the RFC 8785 canonical JSON of the proposed action.
ProposalId compute_proposal_id(std::string_view context_id, std::string_view proposer_did,
                               util::ByteView action_json, std::uint64_t created_at);

// Fails only when the vote has no canonical JSON (Serialization).
tl::expected<VoteHash, GovernanceError> compute_vote_hash(const ProposalId& proposal_id, std::string_view voter_did,
                                                          VoteType vote, std::uint64_t timestamp);

// Signs the vote hash with pure Ed25519. `signing_key` is the 64-byte secret
// (seed then public key) or the 32-byte seed; another length fails with
// SigningFailed. The voter text becomes the vote's DID unchecked.
tl::expected<SignedVote, GovernanceError> sign_vote(const ProposalId& proposal_id, VoteType vote,
                                                    std::string_view voter_did, std::uint64_t timestamp,
                                                    util::ByteView signing_key);

// Checks the vote's signature over its recomputed hash under strict Ed25519
// (canonical S, no small-order key or R). The key is trusted as given: the
// caller resolves it from the vote's own voter. Failures (VerificationFailed):
//   "signature must be 64 bytes, got {n}"
//   "signature error: Verification equation was not satisfied"
tl::expected<void, GovernanceError> verify_vote(const ProposalId& proposal_id, const SignedVote& vote,
                                                const did::PublicKey& verifying_key);

}  // namespace qor::protocol::context::governance
