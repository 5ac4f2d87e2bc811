#pragma once
// Invocation caveats: limits carried in a capability token's `nb` member on
// what an outlet invocation under that token may do. Checked when a token is
// minted, narrowed from parent to child on delegation, and checked against
// each invocation. Time caveats are enforced by token validation; counters
// (calls, cumulative amount, rate) belong to the invoking side.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "protocol/economy/amount.h"
#include "protocol/outlets/schema/json_value_codec.h"
#include "protocol/outlets/schema/outlet_kind.h"
#include "protocol/roles/capability/capability.h"
#include "record/record.h"

namespace qor::protocol::trust::caveats {

using economy::types::Amount;
using context::outlets::OutletKind;

inline constexpr std::size_t MAX_NON_ORIGIN_CAVEATS = 8;
inline constexpr std::uint32_t MAX_RATE_WINDOW_SECS = 86'400;
inline constexpr std::size_t MAX_LIST_ENTRIES = 16;
inline constexpr std::size_t MAX_SCHEMA_BYTES = 4'096;
inline constexpr std::size_t MAX_SCHEMA_DEPTH = 8;

struct RateWindow {
  std::uint32_t max = 0;
  std::uint32_t window_secs = 0;
  bool operator==(const RateWindow&) const = default;
  static constexpr std::string_view record_name = "RateWindow";
  static constexpr auto fields() {
    return std::tuple{record::field("max", &RateWindow::max), record::field("windowSecs", &RateWindow::window_secs)};
  }
};

struct CaveatMintError {
  enum class Kind {
    TooManyCaveats, SchemaTooLarge, SchemaTooDeep, ListTooLong, RateWindowOutOfRange, SchemaEncodingFailed,
    HoursHighBits, DaysHighBit, OriginKindStemMismatch, MixedStemRoot,
  };
  Kind kind;
  std::string message;
  const std::string& to_string() const { return message; }
  bool operator==(const CaveatMintError&) const = default;
};

struct AttenuationViolation {
  enum class Kind {
    OriginKindMismatch, OriginKindUnspecified, OriginKindMixedStem, MaskWidth, FieldRemoved, AmountExceeds,
    BoundWidens, RateWindowMaxExceeds, RateWindowSecsExceeds, HoursNotSubset, DaysNotSubset,
    AdapterNotInParent, TargetDidNotInParent,
    // input schema narrowing
    SchemaKeywordNotAllowed, SchemaEnumValue, SchemaConst, SchemaBelowParent, SchemaAboveParent, SchemaPattern,
    SchemaRequired, SchemaAdditionalProperties, SchemaStructureChanged,
    RateExceedsParent,  // a shorter window that lets more calls through per unit of time
  };
  Kind kind;
  std::string message;
  const std::string& to_string() const { return message; }
  bool operator==(const AttenuationViolation&) const = default;

  // The three texts that delegation-chain validation produces as well.
  static AttenuationViolation origin_kind_mismatch(OutletKind parent, OutletKind child);
  static AttenuationViolation origin_kind_unspecified(std::optional<OutletKind> parent);
  static AttenuationViolation mixed_stem();
};

struct CheckInvocationError {
  enum class Kind { SchemaViolation, AmountPerCallExceeded, AdapterNotAllowed, TargetNotAllowed };
  Kind kind;
  std::string message;
  const std::string& to_string() const { return message; }
  bool operator==(const CheckInvocationError&) const = default;
};

// "None", "Some(Query)", "Some(Action)".
std::string debug_origin_kind(const std::optional<OutletKind>& kind);

struct InvocationCaveats {
  std::optional<Amount> amount_max_per_call;
  std::optional<Amount> amount_max_cumulative;
  std::optional<std::uint64_t> valid_from;
  std::optional<std::uint64_t> valid_until;
  std::optional<std::uint32_t> hours_of_day;  // bit h: UTC hour h allowed
  std::optional<std::uint8_t> days_of_week;   // bit d: weekday d (0 = Sunday) allowed
  std::optional<std::uint64_t> max_calls;
  std::optional<RateWindow> rate_window;
  std::optional<nlohmann::json> input_schema;
  std::optional<std::vector<std::string>> allowed_adapters;
  std::optional<std::vector<std::string>> allowed_target_dids;
  std::optional<OutletKind> origin_kind;

  bool operator==(const InvocationCaveats&) const = default;

  // Every member may be left out (null reads as absent) and only present ones
  // are written; an unknown member is refused.
  static constexpr std::string_view record_name = "InvocationCaveats";
  static constexpr record::Rules rules() { return {.refuse_unknown = true}; }
  static constexpr auto fields() {
    using C = InvocationCaveats;
    using record::field;
    constexpr auto S = record::SKIP_IF_ABSENT;
    return std::tuple{field("amountMaxPerCall", &C::amount_max_per_call, S),
                      field("amountMaxCumulative", &C::amount_max_cumulative, S),
                      field("validFrom", &C::valid_from, S),
                      field("validUntil", &C::valid_until, S),
                      field("hoursOfDay", &C::hours_of_day, S),
                      field("daysOfWeek", &C::days_of_week, S),
                      field("maxCalls", &C::max_calls, S),
                      field("rateWindow", &C::rate_window, S),
                      field("inputSchema", &C::input_schema, context::outlets::OptionalJsonValueCodec{}, S),
                      field("allowedAdapters", &C::allowed_adapters, S),
                      field("allowedTargetDids", &C::allowed_target_dids, S),
                      field("originKind", &C::origin_kind, S)};
  }

  // Accepts a record within the minting limits (count, window, list lengths,
  // schema size and depth, mask widths).
  static tl::expected<InvocationCaveats, CaveatMintError> try_new(InvocationCaveats caveats);
  // For a root token granting `capabilities`: no mix of query and call
  // stems, and an origin kind that agrees with the stem; then try_new.
  static tl::expected<InvocationCaveats, CaveatMintError> try_new_for_root(
      InvocationCaveats caveats, std::span<const context::roles::Capability> capabilities);

  // Called on the parent: whether `child` is no wider.
  tl::expected<void, AttenuationViolation> narrow(const InvocationCaveats& child) const;

  // The stateless per-call checks: input schema, per-call amount, adapter, target.
  tl::expected<void, CheckInvocationError> check_invocation_local(const nlohmann::json& input, Amount estimated_cost,
                                                                  const std::optional<std::string>& adapter,
                                                                  const std::optional<std::string>& target_did) const;
};

// Scalars 0, empty containers 1, otherwise 1 + the deepest member.
std::size_t schema_nesting_depth(const nlohmann::json& value);

// Whether every input the child schema accepts is accepted by the parent's,
// judged keyword by keyword over a small allowed set of child keywords.
tl::expected<void, AttenuationViolation> json_schema_narrows(const nlohmann::json& parent, const nlohmann::json& child);
tl::expected<void, AttenuationViolation> narrow_schema_required(const nlohmann::json& parent,
                                                                const nlohmann::json& child);
tl::expected<void, AttenuationViolation> narrow_schema_additional_properties(const nlohmann::json& parent,
                                                                            const nlohmann::json& child);
tl::expected<void, AttenuationViolation> narrow_schema_structural_descent(const nlohmann::json& parent,
                                                                         const nlohmann::json& child);

}  // namespace qor::protocol::trust::caveats

namespace record {

// JSON: an object of the present members (camelCase, in field order), or an
// array of the fields in index order; null reads as absent, an unknown member
// is refused. MessagePack: the same shapes.
template <>
struct Codec<qor::protocol::trust::caveats::InvocationCaveats> {
  static void write(msgpack::Writer& w, const qor::protocol::trust::caveats::InvocationCaveats& v,
                    const WriteOptions& o);
  static Status read(msgpack::Reader& r, qor::protocol::trust::caveats::InvocationCaveats& out);
  static Json to_json(const qor::protocol::trust::caveats::InvocationCaveats& v);
  static Status read_json(jsonio::Reader& r, qor::protocol::trust::caveats::InvocationCaveats& out);
};

}  // namespace record
