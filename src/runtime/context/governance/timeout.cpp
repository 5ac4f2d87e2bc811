#include "runtime/context/governance/timeout.h"

#include <algorithm>
#include <set>
#include <type_traits>

namespace qor::runtime::context::governance::timeout {

namespace {

bool contains(std::span<const did::DID> list, const did::DID& d) {
  return std::find(list.begin(), list.end(), d) != list.end();
}

void append(gov::GovernanceEvents& out, gov::GovernanceEvents&& more) {
  for (auto& e : more) out.push_back(std::move(e));
}

}  // namespace

std::string_view kind_name(const DeadlockCondition& c) {
  static constexpr std::string_view names[] = {"ThresholdInsufficient", "MajorityUnresponsive", "UnanimityOffline"};
  return names[c.index()];
}

std::vector<did::DID> collect_active_voters(const gov::GovernanceEngine& engine) {
  std::set<did::DID> seen;
  std::vector<did::DID> out;
  for (const auto& id : engine.pending_proposal_ids()) {
    const auto* p = engine.get_proposal(id);
    if (!p) continue;
    for (const auto* votes : {&p->approvals, &p->rejections}) {
      for (const auto& v : *votes) {
        if (seen.insert(v.voter_did).second) out.push_back(v.voter_did);
      }
    }
  }
  return out;
}

gov::GovernanceEvents process_pending_proposals(gov::GovernanceEngine& engine, const gov::GovernanceContext& ctx,
                                                std::span<const did::DID> departed,
                                                std::span<const did::DID> queued_departed) {
  gov::GovernanceEvents events;
  for (const auto& id : engine.pending_proposal_ids()) {
    if (const auto* p = engine.get_proposal(id); p && !departed.empty() && contains(departed, p->proposer_did)) {
      if (auto ev = engine.invalidate_proposal(id, std::string(PROPOSER_DEPARTED))) {
        append(events, std::move(*ev));
        continue;
      }
    }
    bool decided = false;
    for (const auto& d : departed) {
      auto r = engine.remove_departed_voter(id, d, ctx);
      if (!r) continue;
      append(events, std::move(r->events));
      if (r->status) {
        decided = true;
        break;
      }
    }
    if (decided) continue;
    for (const auto& d : queued_departed) {
      if (auto r = engine.remove_departed_voter(id, d, ctx)) append(events, std::move(r->events));
    }
    if (auto r = engine.resolve(id, ctx)) append(events, std::move(r->events));
  }
  return events;
}

void update_detection_state(DeadlockDetectionState& state, const gov::GovernanceEngine& engine,
                            const gov::GovernanceContext& ctx, std::span<const did::DID> active_voters) {
  if (engine.pending_proposal_ids().empty()) return;
  for (const auto& voter : engine.eligible_voters()) {
    if (contains(active_voters, voter)) {
      state.missed_windows.erase(voter);
      state.last_seen_secs[voter] = ctx.now;
    } else {
      auto& missed = state.missed_windows[voter];
      if (missed < UINT32_MAX) ++missed;
    }
  }
}

std::vector<DeadlockCondition> detect_deadlock(const gov::GovernanceEngine& engine, const gov::GovernanceContext& ctx,
                                               const DeadlockDetectionState& state) {
  std::vector<DeadlockCondition> out;
  const auto config = engine.model_config();
  if (const auto* t = std::get_if<gov::model_config::Threshold>(&config)) {
    std::uint64_t available = 0;
    std::vector<did::DID> missing;
    for (const auto& s : t->signers) {
      bool member = std::any_of(ctx.members.begin(), ctx.members.end(), [&](const auto& m) { return m.first == s; });
      if (member) {
        ++available;
      } else {
        missing.push_back(s);
      }
    }
    const std::uint32_t available32 = available > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(available);
    if (t->threshold > available32) {
      out.push_back(DeadlockCondition::ThresholdInsufficient{t->threshold, available, std::move(missing)});
    }
    return out;
  }
  const bool waiting = !engine.pending_proposal_ids().empty();
  if (const auto* m = std::get_if<gov::model_config::Majority>(&config)) {
    if (!waiting) return out;
    const auto voters = engine.eligible_voters();
    const std::uint64_t n = voters.size();
    const std::uint64_t product = n * m->min_participation_bps;  // n stays far below 2^32
    const std::uint64_t required = product / 10'000 + (product % 10'000 != 0 ? 1 : 0);
    std::vector<std::pair<did::DID, std::uint32_t>> unresponsive;
    for (const auto& v : voters) {
      auto it = state.missed_windows.find(v);
      if (it != state.missed_windows.end() && it->second >= UNRESPONSIVE_MISSED_PASSES) {
        unresponsive.emplace_back(v, it->second);
      }
    }
    const std::uint64_t available = n - unresponsive.size();
    if (available < required) {
      out.push_back(DeadlockCondition::MajorityUnresponsive{required, available, std::move(unresponsive)});
    }
    return out;
  }
  if (std::holds_alternative<gov::model_config::Unanimity>(config)) {
    if (!waiting) return out;
    for (const auto& v : engine.eligible_voters()) {
      auto it = state.last_seen_secs.find(v);
      if (it == state.last_seen_secs.end()) continue;
      const std::uint64_t silence = ctx.now > it->second ? ctx.now - it->second : 0;
      if (silence >= UNANIMITY_OFFLINE_SECS) out.push_back(DeadlockCondition::UnanimityOffline{silence, v});
    }
  }
  return out;
}

namespace {

std::optional<did::DID> target_of(const gov::GovernanceAction& action) {
  namespace a = gov::action;
  return std::visit(
      [](const auto& v) -> std::optional<did::DID> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, a::AddMember> || std::is_same_v<V, a::RemoveMember> ||
                      std::is_same_v<V, a::ChangeRole> || std::is_same_v<V, a::SuspendCapability> ||
                      std::is_same_v<V, a::SuspendAccess> || std::is_same_v<V, a::RevokeAccess> ||
                      std::is_same_v<V, a::RestoreAccess> || std::is_same_v<V, a::AddSigner> ||
                      std::is_same_v<V, a::RemoveSigner> || std::is_same_v<V, a::ResetMember>) {
          return v.did;
        } else if constexpr (std::is_same_v<V, a::TransferAdmin>) {
          return v.new_admin;
        } else if constexpr (std::is_same_v<V, a::ApproveSpend>) {
          return v.spender;
        } else {
          return std::nullopt;
        }
      },
      static_cast<const gov::GovernanceAction::variant&>(action));
}

}  // namespace

std::vector<protocol::context::ContextEvent> translate_timeout_events(const gov::GovernanceEvents& events,
                                                                      std::uint64_t epoch,
                                                                      std::span<const DeadlockCondition> conditions,
                                                                      bool deadlock_already_reported) {
  namespace ev = protocol::context::event;
  std::vector<protocol::context::ContextEvent> out;
  for (const auto& e : events) {
    if (const auto* w = std::get_if<gov::GovernanceEvent::VoteWithdrawn>(&e)) {
      out.push_back(ev::VoteWithdrawn{w->proposal_id, w->voter});
    } else if (const auto* s = std::get_if<gov::GovernanceEvent::StatusChanged>(&e)) {
      out.push_back(ev::ProposalTimedOut{s->proposal_id, "ProposalResolved(" + gov::debug_text(s->status) + ")", epoch});
    } else if (const auto* x = std::get_if<gov::GovernanceEvent::ActionExecuted>(&e)) {
      out.push_back(ev::GovernanceActionExecuted{x->proposal_id, std::string(x->action.variant_name()), x->executor,
                                                 x->resulting_epoch, target_of(x->action)});
    }
  }
  if (!deadlock_already_reported) {
    for (const auto& c : conditions) out.push_back(ev::DeadlockDetected{std::string(kind_name(c)), epoch});
  }
  return out;
}

}  // namespace qor::runtime::context::governance::timeout
