#pragma once
// The engine of a context governed by one admin: only the admin proposes, and
// a proposal is approved the moment it is made, carrying the admin's own
// signed approval. Approving or rejecting afterwards changes nothing.
#include <map>
#include <string>
#include <vector>

#include "protocol/governance/engine.h"
#include "protocol/governance/proposal_table.h"

namespace qor::protocol::context::governance {

class SingleAdminEngine final : public TabledEngine {
 public:
  // Checks nothing of the DID.
  SingleAdminEngine(did::DID admin_did, KeyResolver key_resolver);

  // Fails with NotAdmin for anyone but the admin, before anything is hashed
  // or signed; with UnknownVoter when the resolver has no key for the admin;
  // with InvalidSignature when `signing_key` is not the admin's active key.
  GovernanceResult<ProposeOutcome> propose(const did::DID& proposer, GovernanceAction action,
                                           const GovernanceContext& ctx, util::ByteView signing_key) override;
  // The admin gets the unchanged status and no events; anyone else NotEligible.
  GovernanceResult<StatusOutcome> approve(const ProposalId& id, const did::DID& voter, const GovernanceContext& ctx,
                                          util::ByteView signing_key) override;
  GovernanceResult<StatusOutcome> reject(const ProposalId& id, const did::DID& voter, const GovernanceContext& ctx,
                                         util::ByteView signing_key) override;
  GovernanceModelConfig model_config() const override;
  std::vector<did::DID> eligible_voters() const override;
  // No cosigners: a checkpoint is fully attested with no cosignatures at all.
  CosignatureRequirements checkpoint_cosignature_requirements() const override;
  GovernanceResult<CheckpointAttestationStatus> validate_checkpoint_cosignatures(
      std::span<const CosignedCheckpoint> cosignatures, const Hash32& digest) const override;

  const did::DID& admin_did() const { return admin_did_; }

 private:
  GovernanceResult<StatusOutcome> admin_only(const ProposalId& id, const did::DID& voter) const;

  did::DID admin_did_;
  KeyResolver key_resolver_;
};

}  // namespace qor::protocol::context::governance
