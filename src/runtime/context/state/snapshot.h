#pragma once
// The whole persisted state of one context, 54 fields. Persistence stores it
// inside a version-2 stored-value envelope under "context/{id}/full_snapshot";
// an export carries it; restore, respawn and import read it back.
//
// Written as a map keyed by field name in declared order (every field, absent
// optionals as nil); readers take that form or the positional array. Six
// fields are required (context_id, state, context_params, membership,
// role_state, executed_proposals); every other field reads as its default
// when absent (zeros, empty containers, none, routing Broadcast), so an array
// needs at least eight elements. Reading is purely structural: no rule
// relating one field to another is checked here; restore does that.
//
// The canonical JSON form (export hash) is `canonical_snapshot_json`: every
// record as an object, members in RFC 8785 order, byte strings as arrays of
// numbers, amounts as decimal strings.
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bytes/bytes.h"
#include "did/did_codec.h"
#include "event_log/checkpoint.h"
#include "mls/epoch_grace/epoch_grace.h"
#include "msgpack/value.h"
#include "protocol/codec/field_codecs.h"
#include "protocol/consequence/consequence.h"
#include "protocol/context/broadcast_records.h"
#include "protocol/context/membership.h"
#include "protocol/context/state.h"
#include "protocol/context_params/context_params.h"
#include "protocol/crypto/access_keys.h"
#include "protocol/economy/budget.h"
#include "protocol/economy/economic_policy.h"
#include "protocol/economy/message_pricing.h"
#include "protocol/economy/rate_limit.h"
#include "protocol/governance/mls_integration.h"
#include "protocol/governance/pruning.h"
#include "protocol/governance/records.h"
#include "protocol/outlets/interface.h"
#include "protocol/outlets/registration.h"
#include "protocol/participation/participation.h"
#include "protocol/roles/state.h"
#include "record/bin_bytes.h"
#include "record/record.h"
#include "runtime/context/state/approved_proposal.h"
#include "runtime/context/state/class_s_records.h"
#include "runtime/context/state/pending_commit.h"
#include "runtime/context/state/routing.h"
#include "runtime/context/state/staged.h"

namespace qor::runtime::context::state {

using Id32 = std::array<std::uint8_t, 32>;
using Nonce16 = std::array<std::uint8_t, 16>;

struct Nonce16Hash {
  std::size_t operator()(const Nonce16& a) const noexcept {
    std::size_t h = 0;
    for (std::size_t i = 0; i < sizeof h; ++i) h = (h << 8) | a[i];
    return h;
  }
};

// Two conflicting proposals approved with the same sequence number, and the
// time (Unix seconds) from which the freeze is counted. Written as a
// three-element array.
struct GovernanceFreeze {
  Id32 first{};
  Id32 second{};
  std::uint64_t since = 0;
  friend bool operator==(const GovernanceFreeze&, const GovernanceFreeze&) = default;
};

}  // namespace qor::runtime::context::state

template <>
struct record::Codec<qor::runtime::context::state::GovernanceFreeze> {
  using T = qor::runtime::context::state::GovernanceFreeze;
  static void write(msgpack::Writer& w, const T& v, const WriteOptions& o);
  static Status read(msgpack::Reader& r, T& out);
  static Json to_json(const T& v);
  static Status read_json(jsonio::Reader& r, T& out);
};


template <class T>
struct record::Codec<std::deque<T>> {
  static void write(msgpack::Writer& w, const std::deque<T>& v, const WriteOptions& o) {
    w.array_header(v.size());
    for (const auto& e : v) Codec<T>::write(w, e, o);
  }
  static Status read(msgpack::Reader& r, std::deque<T>& out) {
    out.clear();
    return read_sequence<T>(r, "a sequence", [](std::size_t) {}, [&](T&& v) { out.push_back(std::move(v)); });
  }
  static Json to_json(const std::deque<T>& v) {
    Json j = Json::array();
    for (const auto& e : v) j.push_back(Codec<T>::to_json(e));
    return j;
  }
  static Status read_json(jsonio::Reader& r, std::deque<T>& out) {
    out.clear();
    return read_json_sequence<T>(r, "a sequence", [&](T&& v) { out.push_back(std::move(v)); });
  }
};

namespace qor::runtime::context::state {

// The replay filter's nonces: in MessagePack a map whose keys are arrays of 16
// integers, in JSON an object whose member names are the 32 lowercase
// hexadecimal characters of each nonce (JSON allows no other key), so the
// canonical form exists for every table and sorts it by nonce. The JSON
// reader takes hexadecimal of either case; a key of another width fails with
// "expected 16-byte map key, got N bytes".
struct nonce_keyed_map_codec {
  using Map = std::unordered_map<Nonce16, std::uint64_t, Nonce16Hash>;
  static void write(msgpack::Writer& w, const Map& m, const record::WriteOptions& o) {
    record::Codec<Map>::write(w, m, o);
  }
  static record::Status read(msgpack::Reader& r, Map& out) { return record::Codec<Map>::read(r, out); }
  static record::Json to_json(const Map& m);
  static record::Status read_json(jsonio::Reader& r, Map& out);
};

// Held opaquely until its own record is built: the caller-side reservation of
// a cross-context invocation (its escrow is a payment authorisation, a record
// of the payment adapter that does not exist yet). Kept exactly as read and
// written back as it came.
using OpaqueRecord = msgpack::Value;

// The codec of one snapshot field, compiled in a source of its own group
// (snapshot_fields_*.cpp) rather than wherever a snapshot is read or written:
// instantiating the codecs of all 54 fields in one source takes over 4 GB of
// compiler memory with optimisation. Each member forwards to `C` (the field
// type's own codec unless named), so the encoding is exactly C's. Every type
// used in ContextSnapshot::fields() is instantiated once, in one of those
// sources; a field added without it fails to link.
template <class M, class C = record::Codec<M>>
struct compiled_apart {
  static void write(msgpack::Writer& w, const M& v, const record::WriteOptions& o);
  static record::Status read(msgpack::Reader& r, M& out);
  static record::Json to_json(const M& v);
  static record::Status read_json(jsonio::Reader& r, M& out);
};

struct ContextSnapshot {
  std::string context_id;
  std::uint64_t creation_timestamp_secs = 0;
  protocol::context::ContextState state = protocol::context::ContextState::Creating;
  protocol::context::params::ContextParams context_params;
  protocol::context::membership::MembershipState membership;
  protocol::context::roles::ContextRoleState role_state;
  Id32 event_log_merkle_root{};
  std::unordered_set<Id32, protocol::field_codecs::Id32Hash> executed_proposals;
  std::optional<std::uint64_t> ttl_deadline_secs;
  std::vector<protocol::context::outlets::registration::OutletRegistration> registered_outlets;
  std::unordered_set<std::string> read_exclusion_list;
  std::vector<protocol::context::outlets::interface::OutletInterface> outlet_interfaces;
  std::vector<did::DID> threshold_signers;
  std::uint32_t threshold_value = 0;
  std::optional<protocol::context::governance::PruningPolicy> pruning_policy;
  std::optional<protocol::context::governance::GovernanceModelConfig> governance_model_config;
  std::optional<protocol::economy::types::EconomicPolicy> economic_policy;
  protocol::economy::budget::MemberBudgetTracker budget_tracker;
  std::unordered_map<Id32, ApprovedProposal, protocol::field_codecs::Id32Hash> approved_proposals;
  std::uint64_t next_proposal_seq = 0;
  std::optional<GovernanceFreeze> governance_freeze;
  std::optional<PendingCeilingModification> pending_ceiling_modification;
  std::optional<PendingEconomicPolicyChange> pending_economic_policy_change;
  std::uint64_t mls_epoch = 0;
  std::vector<protocol::context::governance::mls_integration::CoordinationRecord> epoch_coordination_records;
  std::vector<mls::epoch_grace::GraceEntry> grace_entries;
  bool needs_reconnect = false;
  util::Bytes mls_crypto_state;  // exported MLS state; empty means none
  std::optional<MigrationState> migration_state;
  protocol::crypto::access_keys::AccessKeyStore access_key_store;
  std::vector<protocol::trust::consequence::ConsequenceRule> consequence_rules;
  std::unordered_map<std::string, protocol::trust::participation::ParticipationRecord> participation_cache;
  std::optional<std::uint64_t> velocity_tracker;  // the tracker's window; not read back
  std::optional<VelocityTrackerSnapshot> velocity_tracker_state;
  std::unordered_map<std::uint64_t, std::uint64_t> cooldown_until;  // consequence-rule index -> end
  std::unordered_map<std::string, std::vector<std::uint64_t>> proposal_timestamps;
  std::optional<protocol::economy::antispam::ContextMessagePricingConfig> message_pricing;
  std::optional<protocol::economy::antispam::HardRateLimitConfig> hard_rate_limit_config;
  std::unordered_map<std::string, std::pair<std::uint64_t, std::uint64_t>> hard_rate_limit_state;
  std::unordered_map<std::string, std::pair<std::uint64_t, std::uint64_t>> spending_nonce_tracker_state;
  std::unordered_set<std::string> revoked_spending_ucan_cids;
  std::deque<PendingCommit> pending_commits;  // front first
  std::optional<CommitFaultMarker> commit_fault;
  std::uint64_t checkpoint_events_since = 0;
  std::uint64_t checkpoint_last_time_secs = 0;
  std::uint64_t generation = 0;
  ContextRouting routing;
  std::unordered_map<std::string, SagaPreparedStateSnapshot> saga_pending;
  std::unordered_map<std::string, CommittedOutletInvocation> xctx_committed_outputs;
  std::unordered_set<std::string> xctx_committed_invocations;
  std::unordered_map<std::string, OpaqueRecord> xctx_caller_reservations;
  std::unordered_map<Nonce16, std::uint64_t, Nonce16Hash> xctx_nonce_dedup;
  std::unordered_map<std::string, CaveatCounters> caveat_counters;
  std::optional<protocol::context::broadcast::BroadcastContextSnapshot> broadcast;
  friend bool operator==(const ContextSnapshot&, const ContextSnapshot&) = default;

  static constexpr std::string_view record_name = "ContextSnapshot";
  static constexpr auto fields() {
    using S = ContextSnapshot;
    using record::DEFAULT;
    using record::field;
    namespace fc = protocol::field_codecs;
    return std::tuple{
        field("context_id", &S::context_id),
        field("creation_timestamp_secs", &S::creation_timestamp_secs, DEFAULT),
        field("state", &S::state),
        field("context_params", &S::context_params, compiled_apart<decltype(S::context_params)>{}),
        field("membership", &S::membership, compiled_apart<decltype(S::membership)>{}),
        field("role_state", &S::role_state, compiled_apart<decltype(S::role_state)>{}),
        field("event_log_merkle_root", &S::event_log_merkle_root, DEFAULT),
        field("executed_proposals", &S::executed_proposals,
              compiled_apart<decltype(S::executed_proposals), fc::sorted_set_codec>{}),
        field("ttl_deadline_secs", &S::ttl_deadline_secs, DEFAULT),
        field("registered_outlets", &S::registered_outlets, compiled_apart<decltype(S::registered_outlets)>{}, DEFAULT),
        field("read_exclusion_list", &S::read_exclusion_list,
              compiled_apart<decltype(S::read_exclusion_list), fc::sorted_set_codec>{}, DEFAULT),
        field("outlet_interfaces", &S::outlet_interfaces, compiled_apart<decltype(S::outlet_interfaces)>{}, DEFAULT),
        field("threshold_signers", &S::threshold_signers, compiled_apart<decltype(S::threshold_signers)>{}, DEFAULT),
        field("threshold_value", &S::threshold_value, DEFAULT),
        field("pruning_policy", &S::pruning_policy, compiled_apart<decltype(S::pruning_policy)>{}, DEFAULT),
        field("governance_model_config", &S::governance_model_config,
              compiled_apart<decltype(S::governance_model_config)>{}, DEFAULT),
        field("economic_policy", &S::economic_policy, compiled_apart<decltype(S::economic_policy)>{}, DEFAULT),
        field("budget_tracker", &S::budget_tracker, compiled_apart<decltype(S::budget_tracker)>{}, DEFAULT),
        field("approved_proposals", &S::approved_proposals,
              compiled_apart<decltype(S::approved_proposals), fc::hex_keyed_map_32_codec>{}, DEFAULT),
        field("next_proposal_seq", &S::next_proposal_seq, DEFAULT),
        field("governance_freeze", &S::governance_freeze, DEFAULT),
        field("pending_ceiling_modification", &S::pending_ceiling_modification,
              compiled_apart<decltype(S::pending_ceiling_modification)>{}, DEFAULT),
        field("pending_economic_policy_change", &S::pending_economic_policy_change,
              compiled_apart<decltype(S::pending_economic_policy_change)>{}, DEFAULT),
        field("mls_epoch", &S::mls_epoch, DEFAULT),
        field("epoch_coordination_records", &S::epoch_coordination_records,
              compiled_apart<decltype(S::epoch_coordination_records)>{}, DEFAULT),
        field("grace_entries", &S::grace_entries, compiled_apart<decltype(S::grace_entries)>{}, DEFAULT),
        field("needs_reconnect", &S::needs_reconnect, DEFAULT),
        field("mls_crypto_state", &S::mls_crypto_state, record::BinBytesCodec{}, DEFAULT),
        field("migration_state", &S::migration_state, compiled_apart<decltype(S::migration_state)>{}, DEFAULT),
        field("access_key_store", &S::access_key_store, compiled_apart<decltype(S::access_key_store)>{}, DEFAULT),
        field("consequence_rules", &S::consequence_rules, compiled_apart<decltype(S::consequence_rules)>{}, DEFAULT),
        field("participation_cache", &S::participation_cache,
              compiled_apart<decltype(S::participation_cache)>{}, DEFAULT),
        field("velocity_tracker", &S::velocity_tracker, DEFAULT),
        field("velocity_tracker_state", &S::velocity_tracker_state,
              compiled_apart<decltype(S::velocity_tracker_state)>{}, DEFAULT),
        field("cooldown_until", &S::cooldown_until, compiled_apart<decltype(S::cooldown_until)>{}, DEFAULT),
        field("proposal_timestamps", &S::proposal_timestamps,
              compiled_apart<decltype(S::proposal_timestamps)>{}, DEFAULT),
        field("message_pricing", &S::message_pricing, compiled_apart<decltype(S::message_pricing)>{}, DEFAULT),
        field("hard_rate_limit_config", &S::hard_rate_limit_config,
              compiled_apart<decltype(S::hard_rate_limit_config)>{}, DEFAULT),
        field("hard_rate_limit_state", &S::hard_rate_limit_state,
              compiled_apart<decltype(S::hard_rate_limit_state)>{}, DEFAULT),
        field("spending_nonce_tracker_state", &S::spending_nonce_tracker_state,
              compiled_apart<decltype(S::spending_nonce_tracker_state)>{}, DEFAULT),
        field("revoked_spending_ucan_cids", &S::revoked_spending_ucan_cids,
              compiled_apart<decltype(S::revoked_spending_ucan_cids), fc::sorted_set_codec>{}, DEFAULT),
        field("pending_commits", &S::pending_commits, compiled_apart<decltype(S::pending_commits)>{}, DEFAULT),
        field("commit_fault", &S::commit_fault, compiled_apart<decltype(S::commit_fault)>{}, DEFAULT),
        field("checkpoint_events_since", &S::checkpoint_events_since, DEFAULT),
        field("checkpoint_last_time_secs", &S::checkpoint_last_time_secs, DEFAULT),
        field("generation", &S::generation, DEFAULT),
        field("routing", &S::routing, compiled_apart<decltype(S::routing)>{}, DEFAULT),
        field("saga_pending", &S::saga_pending, compiled_apart<decltype(S::saga_pending)>{}, DEFAULT),
        field("xctx_committed_outputs", &S::xctx_committed_outputs,
              compiled_apart<decltype(S::xctx_committed_outputs)>{}, DEFAULT),
        field("xctx_committed_invocations", &S::xctx_committed_invocations,
              compiled_apart<decltype(S::xctx_committed_invocations), fc::sorted_set_codec>{}, DEFAULT),
        field("xctx_caller_reservations", &S::xctx_caller_reservations,
              compiled_apart<decltype(S::xctx_caller_reservations)>{}, DEFAULT),
        field("xctx_nonce_dedup", &S::xctx_nonce_dedup,
              compiled_apart<decltype(S::xctx_nonce_dedup), nonce_keyed_map_codec>{}, DEFAULT),
        field("caveat_counters", &S::caveat_counters, compiled_apart<decltype(S::caveat_counters)>{}, DEFAULT),
        field("broadcast", &S::broadcast, compiled_apart<decltype(S::broadcast)>{}, DEFAULT),
    };
  }
};

// The named-form MessagePack bytes persistence and export store.
record::Result<util::Bytes> encode_snapshot(const ContextSnapshot& s, const record::WriteOptions& options = {});
// Either form; nesting deeper than 1,024 levels fails.
record::Result<ContextSnapshot> decode_snapshot(util::ByteView bytes);

// RFC 8785 canonical JSON bytes of the snapshot, or the writer's error text
// (a non-finite float). The same state gives the same bytes in every process:
// objects are sorted by member name, the sets are written in the sorted-set
// order (xctx_committed_invocations included) and the nonces of
// xctx_nonce_dedup are member names of 32 hexadecimal characters, so an
// export hash over these bytes is stable.
tl::expected<util::Bytes, std::string> canonical_snapshot_json(const ContextSnapshot& s);

// Reads the JSON form (canonical or compact, members in any order) back.
// Numbers above 2^53 do not survive the canonical form (it writes doubles);
// byte strings are read from arrays of numbers; errors end with
// " at line L column C".
record::Result<ContextSnapshot> snapshot_from_json(std::string_view text);

}  // namespace qor::runtime::context::state
