#pragma once
// Typed payloads of governance, membership, role, lifetime, spending and
// recovery events. Every participant that records the same occurrence must
// produce the same bytes, so records are written positionally in the shortest
// MessagePack forms, ids as arrays of 32 integers.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <tl/expected.hpp>

#include "event_log/event.h"
#include "record/record.h"

namespace qor::event_log::payload {

using Id = std::array<std::uint8_t, 32>;

#define QOR_PAYLOAD_NAME(N) static constexpr std::string_view record_name = #N

struct GovernanceActionExecutedPayload {
  std::string target_did;
  std::string action_type;
  QOR_PAYLOAD_NAME(GovernanceActionExecutedPayload);
  static constexpr auto fields() {
    using T = GovernanceActionExecutedPayload;
    return std::tuple{record::field("target_did", &T::target_did), record::field("action_type", &T::action_type)};
  }
  bool operator==(const GovernanceActionExecutedPayload&) const = default;
};

struct ContextTombstonedPayload {
  std::string destination_id;
  Id migration_proposal_id{};
  QOR_PAYLOAD_NAME(ContextTombstonedPayload);
  static constexpr auto fields() {
    using T = ContextTombstonedPayload;
    return std::tuple{record::field("destination_id", &T::destination_id),
                      record::field("migration_proposal_id", &T::migration_proposal_id)};
  }
  bool operator==(const ContextTombstonedPayload&) const = default;
};

struct RoleAssignedPayload {
  std::string subject_did;
  std::string role;
  QOR_PAYLOAD_NAME(RoleAssignedPayload);
  static constexpr auto fields() {
    using T = RoleAssignedPayload;
    return std::tuple{record::field("subject_did", &T::subject_did), record::field("role", &T::role)};
  }
  bool operator==(const RoleAssignedPayload&) const = default;
};

struct TtlExtensionRejectedPayload {
  Id proposal_id{};
  std::vector<std::string> rejecting_members;
  QOR_PAYLOAD_NAME(TtlExtensionRejectedPayload);
  static constexpr auto fields() {
    using T = TtlExtensionRejectedPayload;
    return std::tuple{record::field("proposal_id", &T::proposal_id),
                      record::field("rejecting_members", &T::rejecting_members)};
  }
  bool operator==(const TtlExtensionRejectedPayload&) const = default;
};

struct TtlExtendedPayload {
  std::uint64_t old_deadline_unix = 0;
  std::uint64_t new_deadline_unix = 0;
  Id proposal_id{};
  std::vector<std::string> consenting_members;
  QOR_PAYLOAD_NAME(TtlExtendedPayload);
  static constexpr auto fields() {
    using T = TtlExtendedPayload;
    return std::tuple{record::field("old_deadline_unix", &T::old_deadline_unix),
                      record::field("new_deadline_unix", &T::new_deadline_unix),
                      record::field("proposal_id", &T::proposal_id),
                      record::field("consenting_members", &T::consenting_members)};
  }
  bool operator==(const TtlExtendedPayload&) const = default;
};

struct MembershipChangePayload {
  std::string subject_did;
  std::string role_name;
  QOR_PAYLOAD_NAME(MembershipChangePayload);
  static constexpr auto fields() {
    using T = MembershipChangePayload;
    return std::tuple{record::field("subject_did", &T::subject_did), record::field("role_name", &T::role_name)};
  }
  bool operator==(const MembershipChangePayload&) const = default;
};

struct SpendApprovedPayload {
  std::string spender;
  std::uint64_t amount = 0;
  std::string purpose;
  QOR_PAYLOAD_NAME(SpendApprovedPayload);
  static constexpr auto fields() {
    using T = SpendApprovedPayload;
    return std::tuple{record::field("spender", &T::spender), record::field("amount", &T::amount),
                      record::field("purpose", &T::purpose)};
  }
  bool operator==(const SpendApprovedPayload&) const = default;
};

struct AccessRevokedPayload {
  std::string target_did;
  QOR_PAYLOAD_NAME(AccessRevokedPayload);
  static constexpr auto fields() {
    return std::tuple{record::field("target_did", &AccessRevokedPayload::target_did)};
  }
  bool operator==(const AccessRevokedPayload&) const = default;
};

struct RecoveryEpochAdvancedPayload {
  std::uint64_t old_epoch = 0;
  std::uint64_t new_epoch = 0;
  QOR_PAYLOAD_NAME(RecoveryEpochAdvancedPayload);
  static constexpr auto fields() {
    using T = RecoveryEpochAdvancedPayload;
    return std::tuple{record::field("old_epoch", &T::old_epoch), record::field("new_epoch", &T::new_epoch)};
  }
  bool operator==(const RecoveryEpochAdvancedPayload&) const = default;
};

struct ContextMigrationCancelledPayload {
  Id migration_proposal_id{};
  QOR_PAYLOAD_NAME(ContextMigrationCancelledPayload);
  static constexpr auto fields() {
    return std::tuple{
        record::field("migration_proposal_id", &ContextMigrationCancelledPayload::migration_proposal_id)};
  }
  bool operator==(const ContextMigrationCancelledPayload&) const = default;
};

// Vocabulary for app binding events; no operation builds or reads them yet.
struct AppBoundPayload {
  std::string app_id;
  std::string bound_by;
  QOR_PAYLOAD_NAME(AppBoundPayload);
  static constexpr auto fields() {
    return std::tuple{record::field("app_id", &AppBoundPayload::app_id),
                      record::field("bound_by", &AppBoundPayload::bound_by)};
  }
  bool operator==(const AppBoundPayload&) const = default;
};
struct AppUnboundPayload {
  std::string app_id;
  std::string unbound_by;
  QOR_PAYLOAD_NAME(AppUnboundPayload);
  static constexpr auto fields() {
    return std::tuple{record::field("app_id", &AppUnboundPayload::app_id),
                      record::field("unbound_by", &AppUnboundPayload::unbound_by)};
  }
  bool operator==(const AppUnboundPayload&) const = default;
};

#undef QOR_PAYLOAD_NAME

template <record::Record T>
tl::expected<EventPayload, EventLogError> encode_payload(const T& rec) {
  auto bytes = record::to_msgpack(rec, {record::Form::Positional});
  if (!bytes) return tl::unexpected(EventLogError::serialization(bytes.error().message));
  return EventPayload{std::move(*bytes)};
}

// Reads the first value of `data`; bytes after it are ignored.
template <record::Record T>
tl::expected<T, EventLogError> decode_payload(const EventPayload& p) {
  auto rec = record::from_msgpack<T>(p.data);
  if (!rec) return tl::unexpected(EventLogError::serialization(rec.error().message));
  return std::move(*rec);
}

struct PayloadProjection {
  std::optional<std::string> target_did;
  std::optional<std::string> subject_did;
  bool operator==(const PayloadProjection&) const = default;
};

// The DID an event concerns; undecodable payloads and empty DIDs give nothing.
PayloadProjection project_payload(EventType type, const EventPayload& payload);

// {"action_type":..,"rule_index":..,"target_did":..,"trigger_kind":..} as
// compact JSON; empty should writing ever fail.
util::Bytes consequence_event_payload(std::string_view target_did, std::uint64_t rule_index,
                                      std::string_view trigger_kind, std::string_view action_type);

}  // namespace qor::event_log::payload
