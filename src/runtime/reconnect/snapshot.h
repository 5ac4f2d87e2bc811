#pragma once
// The context snapshot a relay may hold for a context that was offline for
// days: a signed summary of the context's state. It is read in either
// MessagePack form (a map of the field names or a 12-element array), checked
// against the context it was fetched for and verified with the key of its
// creator, who must be a member of that context.
#include "bytes/bytes.h"
#include "record/bin_bytes.h"
#include "record/record.h"

#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qor::runtime::reconnect::days_offline {

struct MembershipEntry {
  std::string did;
  std::string role_name;
  std::uint64_t sequence_number = 0;
  bool operator==(const MembershipEntry&) const = default;

  static constexpr std::string_view record_name = "MembershipEntry";
  static constexpr auto fields() {
    using R = MembershipEntry;
    return std::tuple{record::field("did", &R::did), record::field("role_name", &R::role_name),
                      record::field("sequence_number", &R::sequence_number)};
  }
};

struct ContextSnapshot {
  std::string context_id;
  std::uint64_t timestamp = 0;
  std::optional<std::uint64_t> mls_epoch;
  std::array<std::uint8_t, 32> event_log_merkle_root{};
  std::uint64_t event_count = 0;
  std::map<std::string, MembershipEntry> members;
  std::map<std::string, std::vector<std::string>> role_definitions;
  std::array<std::uint8_t, 32> params_hash{};
  std::vector<std::string> outlet_names;
  std::string creator_did;
  util::Bytes signature;
  std::uint64_t sequence = 0;
  bool operator==(const ContextSnapshot&) const = default;

  static constexpr std::string_view record_name = "ContextSnapshot";
  static constexpr auto fields() {
    using R = ContextSnapshot;
    return std::tuple{record::field("context_id", &R::context_id),
                      record::field("timestamp", &R::timestamp),
                      record::field("mls_epoch", &R::mls_epoch),
                      record::field("event_log_merkle_root", &R::event_log_merkle_root),
                      record::field("event_count", &R::event_count),
                      record::field("members", &R::members),
                      record::field("role_definitions", &R::role_definitions),
                      record::field("params_hash", &R::params_hash),
                      record::field("outlet_names", &R::outlet_names),
                      record::field("creator_did", &R::creator_did),
                      record::field("signature", &R::signature, record::BinBytesCodec{}),
                      record::field("sequence", &R::sequence)};
  }
};

// The bytes a snapshot's signature covers: a domain tag, then the other
// eleven fields as a positional MessagePack array in field order.
inline constexpr std::string_view SNAPSHOT_SIGNING_TAG = "QOR-DAYS-OFFLINE-SNAPSHOT-V1:";
tl::expected<util::Bytes, std::string> signing_bytes(const ContextSnapshot& snapshot);

tl::expected<ContextSnapshot, std::string> decode(util::ByteView bytes);
tl::expected<util::Bytes, std::string> encode(const ContextSnapshot& snapshot);

// The error of the days-offline step.
struct DaysOfflineError {
  enum class Kind { NoSnapshot, SnapshotCodec, SnapshotContextMismatch, SnapshotSignatureInvalid };
  Kind kind = Kind::SnapshotCodec;
  std::string context_id;  // the expected id for a mismatch
  std::string detail;      // the reason, or the received id for a mismatch
  std::string text() const;
};

// The Ed25519 key of a DID, when it can be obtained.
using CreatorKeyResolver = std::function<std::optional<std::array<std::uint8_t, 32>>(std::string_view did)>;

// Decodes and checks one carrier: the snapshot names `context_id` byte for
// byte, its creator is one of `members` and its signature verifies with the
// creator's resolved key.
tl::expected<ContextSnapshot, DaysOfflineError> check_snapshot(util::ByteView bytes, const std::string& context_id,
                                                               const std::vector<std::string>& members,
                                                               const CreatorKeyResolver& keys);

}  // namespace qor::runtime::reconnect::days_offline
