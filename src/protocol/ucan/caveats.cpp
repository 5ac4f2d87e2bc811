#include "protocol/ucan/caveats.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "bytes/quote.h"
#include "jcs/jcs.h"
#include "protocol/outlets/schema/json_value_codec.h"
#include "protocol/outlets/schema/schema.h"

namespace qor::protocol::trust::caveats {
namespace {

using Json = nlohmann::json;
using AV = AttenuationViolation;

std::string hex8(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}
std::string hex2(std::uint8_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02x", v);
  return buf;
}

std::string hours_width_text(std::uint32_t raw) {
  return "HoursOfDayMask carries bits outside 0..=23 (raw 0x" + hex8(raw) + ")";
}
std::string days_width_text(std::uint8_t raw) {
  return "DaysOfWeekMask carries bits outside 0..=6 (raw 0x" + hex2(raw) + ")";
}
bool hours_too_wide(std::uint32_t m) { return (m & 0xFF000000u) != 0; }
bool days_too_wide(std::uint8_t m) { return (m & 0x80u) != 0; }

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += util::debug_quoted(items[i]);
  }
  return out + "]";
}
std::string debug_optional_text(const std::optional<std::string>& v) {
  return v ? "Some(" + util::debug_quoted(*v) + ")" : "None";
}

tl::unexpected<AV> violation(AV::Kind kind, std::string message) {
  return tl::unexpected(AV{kind, std::move(message)});
}
tl::unexpected<AV> structure(std::string detail) {
  return violation(AV::Kind::SchemaStructureChanged, "attenuation: inputSchema structure changed at " + detail);
}
tl::unexpected<AV> removed(std::string_view field) {
  return violation(AV::Kind::FieldRemoved, "attenuation: child removed parent's bound on field " + std::string(field));
}

// Shortest decimal text of a double: 10, 2.5.
std::string shortest(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

bool is_non_negative_integer(const Json& v) { return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0); }

std::string compact(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

AttenuationViolation AttenuationViolation::origin_kind_mismatch(OutletKind parent, OutletKind child) {
  return {Kind::OriginKindMismatch, "origin_kind mismatch: parent " + std::string(display_name(parent)) + ", child " +
                                        std::string(display_name(child))};
}
AttenuationViolation AttenuationViolation::origin_kind_unspecified(std::optional<OutletKind> parent) {
  return {Kind::OriginKindUnspecified, "origin_kind unspecified on non-root delegation (parent " +
                                           debug_origin_kind(parent) +
                                           "); rule requires explicit materialization"};
}
AttenuationViolation AttenuationViolation::mixed_stem() {
  return {Kind::OriginKindMixedStem,
          "origin_kind mixed stem: token capability set carries both outlet_query and outlet_call stems"};
}

std::string debug_origin_kind(const std::optional<OutletKind>& kind) {
  return kind ? "Some(" + std::string(display_name(*kind)) + ")" : "None";
}

std::size_t schema_nesting_depth(const Json& value) {
  if (value.is_object() || value.is_array()) {
    std::size_t deepest = 0;
    for (const auto& member : value) deepest = std::max(deepest, schema_nesting_depth(member));
    return 1 + deepest;
  }
  return 0;
}

tl::expected<InvocationCaveats, CaveatMintError> InvocationCaveats::try_new(InvocationCaveats c) {
  using K = CaveatMintError::Kind;
  const std::size_t count = c.amount_max_per_call.has_value() + c.amount_max_cumulative.has_value() +
                            c.valid_from.has_value() + c.valid_until.has_value() + c.hours_of_day.has_value() +
                            c.days_of_week.has_value() + c.max_calls.has_value() + c.rate_window.has_value() +
                            c.input_schema.has_value() + c.allowed_adapters.has_value() +
                            c.allowed_target_dids.has_value();
  if (count > MAX_NON_ORIGIN_CAVEATS)
    return tl::unexpected(CaveatMintError{K::TooManyCaveats, "caveat-mint-limit-exceeded: " + std::to_string(count) +
                                                                 " populated non-origin_kind caveats exceeds cap " +
                                                                 std::to_string(MAX_NON_ORIGIN_CAVEATS)});
  if (c.rate_window && (c.rate_window->window_secs == 0 || c.rate_window->window_secs > MAX_RATE_WINDOW_SECS))
    return tl::unexpected(CaveatMintError{K::RateWindowOutOfRange, "caveat-mint-limit-exceeded: rate_window.window_secs " +
                                                                       std::to_string(c.rate_window->window_secs) +
                                                                       " outside [1, 86400]"});
  auto list_len = [](std::string_view field, std::size_t len) {
    return CaveatMintError{K::ListTooLong, "caveat-mint-limit-exceeded: list field " + std::string(field) + " length " +
                                               std::to_string(len) + " exceeds cap " +
                                               std::to_string(MAX_LIST_ENTRIES)};
  };
  if (c.allowed_adapters && c.allowed_adapters->size() > MAX_LIST_ENTRIES)
    return tl::unexpected(list_len("allowedAdapters", c.allowed_adapters->size()));
  if (c.allowed_target_dids && c.allowed_target_dids->size() > MAX_LIST_ENTRIES)
    return tl::unexpected(list_len("allowedTargetDids", c.allowed_target_dids->size()));
  if (c.input_schema) {
    auto bytes = jcs::to_vec(*c.input_schema);
    if (!bytes)
      return tl::unexpected(CaveatMintError{
          K::SchemaEncodingFailed, "caveat-mint-limit-exceeded: input_schema canonical encoding failed: " + bytes.error()});
    if (bytes->size() > MAX_SCHEMA_BYTES)
      return tl::unexpected(CaveatMintError{K::SchemaTooLarge, "caveat-mint-limit-exceeded: input_schema canonical size " +
                                                                   std::to_string(bytes->size()) + "B exceeds cap " +
                                                                   std::to_string(MAX_SCHEMA_BYTES) + "B"});
    const std::size_t depth = schema_nesting_depth(*c.input_schema);
    if (depth > MAX_SCHEMA_DEPTH)
      return tl::unexpected(CaveatMintError{K::SchemaTooDeep, "caveat-mint-limit-exceeded: input_schema nesting depth " +
                                                                  std::to_string(depth) + " exceeds cap " +
                                                                  std::to_string(MAX_SCHEMA_DEPTH)});
  }
  if (c.hours_of_day && hours_too_wide(*c.hours_of_day))
    return tl::unexpected(CaveatMintError{K::HoursHighBits, "hours-of-day-high-bits-set: " + hours_width_text(*c.hours_of_day)});
  if (c.days_of_week && days_too_wide(*c.days_of_week))
    return tl::unexpected(CaveatMintError{K::DaysHighBit, "days-of-week-high-bit-set: " + days_width_text(*c.days_of_week)});
  return c;
}

tl::expected<InvocationCaveats, CaveatMintError> InvocationCaveats::try_new_for_root(
    InvocationCaveats c, std::span<const context::roles::Capability> capabilities) {
  namespace cap = context::roles::capability;
  bool query = false, call = false;
  for (const auto& k : capabilities) {
    query |= std::holds_alternative<cap::OutletQuery>(k) || std::holds_alternative<cap::OutletQueryAll>(k);
    call |= std::holds_alternative<cap::OutletCall>(k) || std::holds_alternative<cap::OutletCallAll>(k);
  }
  if (query && call)
    return tl::unexpected(CaveatMintError{
        CaveatMintError::Kind::MixedStemRoot,
        "origin-kind-mixed-stem-root: root token capability set contains both outlet_query and outlet_call stems"});
  if ((query || call) && c.origin_kind) {
    const OutletKind inferred = query ? OutletKind::Query : OutletKind::Action;
    if (*c.origin_kind != inferred)
      return tl::unexpected(CaveatMintError{CaveatMintError::Kind::OriginKindStemMismatch,
                                            "origin-kind-stem-mismatch: caveats.origin_kind = " +
                                                std::string(display_name(*c.origin_kind)) +
                                                " disagrees with inferred kind " + std::string(display_name(inferred))});
  }
  return try_new(std::move(c));
}

tl::expected<void, AttenuationViolation> InvocationCaveats::narrow(const InvocationCaveats& child) const {
  const InvocationCaveats& parent = *this;
  for (const auto* side : {&parent, &child}) {
    if (side->hours_of_day && hours_too_wide(*side->hours_of_day))
      return violation(AV::Kind::MaskWidth, "mask-width: " + hours_width_text(*side->hours_of_day));
    if (side->days_of_week && days_too_wide(*side->days_of_week))
      return violation(AV::Kind::MaskWidth, "mask-width: " + days_width_text(*side->days_of_week));
  }
  if (!child.origin_kind) return tl::unexpected(AV::origin_kind_unspecified(parent.origin_kind));
  if (parent.origin_kind && *parent.origin_kind != *child.origin_kind)
    return tl::unexpected(AV::origin_kind_mismatch(*parent.origin_kind, *child.origin_kind));

  auto amount = [](std::string_view field, const std::optional<Amount>& p,
                   const std::optional<Amount>& c) -> tl::expected<void, AV> {
    if (!p) return {};
    if (!c) return removed(field);
    if (*c > *p)
      return violation(AV::Kind::AmountExceeds, "attenuation: " + std::string(field) + " child " + c->debug() +
                                                    " exceeds parent " + p->debug());
    return {};
  };
  auto bound = [](std::string_view field, const std::optional<std::uint64_t>& p, const std::optional<std::uint64_t>& c,
                  bool child_must_not_exceed) -> tl::expected<void, AV> {
    if (!p) return {};
    if (!c) return removed(field);
    if (child_must_not_exceed ? *c > *p : *c < *p)
      return violation(AV::Kind::BoundWidens, "attenuation: " + std::string(field) + " child " + std::to_string(*c) +
                                                  " widens parent " + std::to_string(*p));
    return {};
  };
  if (auto r = amount("amountMaxPerCall", parent.amount_max_per_call, child.amount_max_per_call); !r) return r;
  if (auto r = amount("amountMaxCumulative", parent.amount_max_cumulative, child.amount_max_cumulative); !r) return r;
  if (auto r = bound("maxCalls", parent.max_calls, child.max_calls, true); !r) return r;
  if (auto r = bound("validFrom", parent.valid_from, child.valid_from, false); !r) return r;
  if (auto r = bound("validUntil", parent.valid_until, child.valid_until, true); !r) return r;
  if (parent.hours_of_day) {
    if (!child.hours_of_day) return removed("hoursOfDay");
    if ((*child.hours_of_day & ~*parent.hours_of_day) != 0)
      return violation(AV::Kind::HoursNotSubset, "attenuation: hoursOfDay child 0x" + hex8(*child.hours_of_day) +
                                                     " not subset of parent 0x" + hex8(*parent.hours_of_day));
  }
  if (parent.days_of_week) {
    if (!child.days_of_week) return removed("daysOfWeek");
    if ((*child.days_of_week & ~*parent.days_of_week) != 0)
      return violation(AV::Kind::DaysNotSubset, "attenuation: daysOfWeek child 0x" + hex2(*child.days_of_week) +
                                                    " not subset of parent 0x" + hex2(*parent.days_of_week));
  }
  if (parent.rate_window) {
    if (!child.rate_window) return removed("rateWindow");
    if (child.rate_window->max > parent.rate_window->max)
      return violation(AV::Kind::RateWindowMaxExceeds, "attenuation: rateWindow.max child " +
                                                           std::to_string(child.rate_window->max) + " exceeds parent " +
                                                           std::to_string(parent.rate_window->max));
    if (child.rate_window->window_secs > parent.rate_window->window_secs)
      return violation(AV::Kind::RateWindowSecsExceeds, "attenuation: rateWindow.windowSecs child " +
                                                            std::to_string(child.rate_window->window_secs) +
                                                            " exceeds parent " +
                                                            std::to_string(parent.rate_window->window_secs));
    // The same count over a shorter window is a higher rate: compare
    // max / window_secs as cross products (windows are never 0 here).
    const std::uint64_t child_rate = std::uint64_t{child.rate_window->max} * parent.rate_window->window_secs;
    const std::uint64_t parent_rate = std::uint64_t{parent.rate_window->max} * child.rate_window->window_secs;
    if (child_rate > parent_rate)
      return violation(AV::Kind::RateExceedsParent,
                       "attenuation: rateWindow child " + std::to_string(child.rate_window->max) + " per " +
                           std::to_string(child.rate_window->window_secs) + "s exceeds parent rate " +
                           std::to_string(parent.rate_window->max) + " per " +
                           std::to_string(parent.rate_window->window_secs) + "s");
  }
  auto subset = [](std::string_view field, AV::Kind kind, const std::optional<std::vector<std::string>>& p,
                   const std::optional<std::vector<std::string>>& c) -> tl::expected<void, AV> {
    if (!p) return {};
    if (!c) return removed(field);
    for (const auto& entry : *c)
      if (std::find(p->begin(), p->end(), entry) == p->end())
        return violation(kind, "attenuation: " + std::string(field) + " child contains entry " + entry +
                                   " not in parent set");
    return {};
  };
  if (auto r = subset("allowedAdapters", AV::Kind::AdapterNotInParent, parent.allowed_adapters, child.allowed_adapters); !r)
    return r;
  if (auto r = subset("allowedTargetDids", AV::Kind::TargetDidNotInParent, parent.allowed_target_dids,
                      child.allowed_target_dids);
      !r)
    return r;
  if (!parent.input_schema) return {};
  if (!child.input_schema) return removed("inputSchema");
  return json_schema_narrows(*parent.input_schema, *child.input_schema);
}

tl::expected<void, CheckInvocationError> InvocationCaveats::check_invocation_local(
    const Json& input, Amount estimated_cost, const std::optional<std::string>& adapter,
    const std::optional<std::string>& target_did) const {
  using K = CheckInvocationError::Kind;
  if (input_schema) {
    if (auto r = context::outlets::schema::validate_value_against_schema(input, *input_schema); !r)
      return tl::unexpected(CheckInvocationError{K::SchemaViolation, "input violates caveat input_schema: " + r.error()});
  }
  if (amount_max_per_call && *amount_max_per_call < estimated_cost)
    return tl::unexpected(CheckInvocationError{K::AmountPerCallExceeded,
                                               "amount_max_per_call exceeded: estimated_cost=" +
                                                   estimated_cost.to_string() + ", cap=" +
                                                   amount_max_per_call->to_string()});
  auto listed = [](const std::vector<std::string>& list, const std::optional<std::string>& v) {
    return v && std::find(list.begin(), list.end(), *v) != list.end();
  };
  if (allowed_adapters && !listed(*allowed_adapters, adapter))
    return tl::unexpected(CheckInvocationError{K::AdapterNotAllowed, "adapter not allowed: negotiated=" +
                                                                         debug_optional_text(adapter) + ", allowed=" +
                                                                         debug_list(*allowed_adapters)});
  if (allowed_target_dids && !listed(*allowed_target_dids, target_did))
    return tl::unexpected(CheckInvocationError{K::TargetNotAllowed, "target DID not in allowed_target_dids: target=" +
                                                                        debug_optional_text(target_did) + ", allowed=" +
                                                                        debug_list(*allowed_target_dids)});
  return {};
}

// ---- input schema narrowing ----

namespace {

constexpr std::array<std::string_view, 12> CHILD_KEYWORDS{
    "type", "enum", "const", "minimum", "maximum", "minLength", "maxLength", "pattern",
    "required", "additionalProperties", "properties", "items"};

tl::expected<void, AV> compare_number(const Json& p, const Json& c, std::string_view keyword, bool is_min) {
  const std::string k(keyword);
  if (!p.is_number()) return structure(k + " (parent not numeric)");
  if (!c.is_number()) return structure(k + " (child not numeric)");
  const double pv = p.get<double>(), cv = c.get<double>();
  if (pv != pv || cv != cv) return structure(k + " (NaN)");
  if (is_min && cv < pv)
    return violation(AV::Kind::SchemaBelowParent,
                     "attenuation: inputSchema " + k + " child " + shortest(cv) + " below parent " + shortest(pv));
  if (!is_min && cv > pv)
    return violation(AV::Kind::SchemaAboveParent,
                     "attenuation: inputSchema " + k + " child " + shortest(cv) + " above parent " + shortest(pv));
  return {};
}

tl::expected<void, AV> compare_length(const Json& p, const Json& c, std::string_view keyword, bool is_min) {
  const std::string k(keyword);
  if (!is_non_negative_integer(p)) return structure(k + " (parent not non-negative integer)");
  if (!is_non_negative_integer(c)) return structure(k + " (child not non-negative integer)");
  const std::uint64_t pv = p.get<std::uint64_t>(), cv = c.get<std::uint64_t>();
  if (is_min && cv < pv)
    return violation(AV::Kind::SchemaBelowParent, "attenuation: inputSchema " + k + " child " + std::to_string(cv) +
                                                      " below parent " + std::to_string(pv));
  if (!is_min && cv > pv)
    return violation(AV::Kind::SchemaAboveParent, "attenuation: inputSchema " + k + " child " + std::to_string(cv) +
                                                      " above parent " + std::to_string(pv));
  return {};
}

std::string debug_optional_bool(const Json* v) {
  if (!v) return "None";
  return std::string("Some(") + (v->get<bool>() ? "true" : "false") + ")";
}

const Json* member(const Json& object, std::string_view name) {
  auto it = object.find(std::string(name));
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

tl::expected<void, AV> json_schema_narrows(const Json& parent, const Json& child) {
  if (!parent.is_object() || !child.is_object()) {
    if (parent == child) return {};
    return structure("");
  }
  for (const auto& [key, value] : child.items()) {
    (void)value;
    if (std::find(CHILD_KEYWORDS.begin(), CHILD_KEYWORDS.end(), std::string_view(key)) == CHILD_KEYWORDS.end())
      return violation(AV::Kind::SchemaKeywordNotAllowed,
                       "attenuation: inputSchema child contains non-whitelisted keyword " + key);
  }
  const Json* pe = member(parent, "enum");
  const Json* ce = member(child, "enum");
  if (pe && ce) {
    if (!pe->is_array()) return structure("enum (parent not an array)");
    if (!ce->is_array()) return structure("enum (child not an array)");
    for (const auto& v : *ce)
      if (std::find(pe->begin(), pe->end(), v) == pe->end())
        return violation(AV::Kind::SchemaEnumValue,
                         "attenuation: inputSchema enum child carries value " + compact(v) + " not in parent");
  }
  const Json* pc = member(parent, "const");
  const Json* cc = member(child, "const");
  if (pc && cc && *pc != *cc)
    return violation(AV::Kind::SchemaConst,
                     "attenuation: inputSchema const parent=" + compact(*pc) + " child=" + compact(*cc));
  for (auto [keyword, is_min] : {std::pair{"minimum", true}, std::pair{"maximum", false}}) {
    const Json* p = member(parent, keyword);
    const Json* c = member(child, keyword);
    if (p && c)
      if (auto r = compare_number(*p, *c, keyword, is_min); !r) return r;
  }
  for (auto [keyword, is_min] : {std::pair{"minLength", true}, std::pair{"maxLength", false}}) {
    const Json* p = member(parent, keyword);
    const Json* c = member(child, keyword);
    if (p && c)
      if (auto r = compare_length(*p, *c, keyword, is_min); !r) return r;
  }
  if (const Json* pp = member(parent, "pattern")) {
    const Json* cp = member(child, "pattern");
    if (!pp->is_string()) {
      if (!cp)
        return violation(AV::Kind::SchemaPattern, "attenuation: inputSchema pattern parent=None child=None");
      return structure("pattern (parent not a string)");
    }
    if (cp && !cp->is_string()) return structure("pattern (child not a string)");
    if (!cp || cp->get<std::string>() != pp->get<std::string>())
      return violation(AV::Kind::SchemaPattern,
                       "attenuation: inputSchema pattern parent=Some(" + util::debug_quoted(pp->get<std::string>()) +
                           ") child=" + (cp ? "Some(" + util::debug_quoted(cp->get<std::string>()) + ")" : "None"));
  }
  if (auto r = narrow_schema_required(parent, child); !r) return r;
  if (auto r = narrow_schema_additional_properties(parent, child); !r) return r;
  return narrow_schema_structural_descent(parent, child);
}

tl::expected<void, AV> narrow_schema_required(const Json& parent, const Json& child) {
  const Json* pr = member(parent, "required");
  if (!pr) return {};
  const Json* cr = member(child, "required");
  if (!cr)
    return violation(AV::Kind::SchemaRequired,
                     "attenuation: inputSchema required child does not include parent-required <all of parent.required>");
  if (!pr->is_array()) return structure("required (parent not an array)");
  if (!cr->is_array()) return structure("required (child not an array)");
  for (const auto& entry : *pr) {
    if (!entry.is_string()) return structure("required (parent entry not a string)");
    if (std::find(cr->begin(), cr->end(), entry) == cr->end())
      return violation(AV::Kind::SchemaRequired, "attenuation: inputSchema required child does not include parent-required " +
                                                     entry.get<std::string>());
  }
  return {};
}

tl::expected<void, AV> narrow_schema_additional_properties(const Json& parent, const Json& child) {
  const Json* pa = member(parent, "additionalProperties");
  const Json* ca = member(child, "additionalProperties");
  if (pa) {
    if (!pa->is_boolean()) return structure("additionalProperties (parent must be a bool)");
    if (ca && !ca->is_boolean()) return structure("additionalProperties (child must be a bool)");
    if (!pa->get<bool>() && (!ca || ca->get<bool>()))
      return violation(AV::Kind::SchemaAdditionalProperties,
                       "attenuation: inputSchema additionalProperties parent=Some(false) child=" + debug_optional_bool(ca));
  }
  if (ca && !ca->is_boolean()) return structure("additionalProperties (child must be a bool)");
  return {};
}

tl::expected<void, AV> narrow_schema_structural_descent(const Json& parent, const Json& child) {
  if (const Json* pt = member(parent, "type")) {
    const Json* ct = member(child, "type");
    if (!ct) return structure("type (child removed parent's type bound)");
    if (*ct != *pt) return structure("type (parent=" + compact(*pt) + " child=" + compact(*ct) + ")");
  }
  if (const Json* pp = member(parent, "properties")) {
    const Json* cp = member(child, "properties");
    if (!cp) return structure("properties (child removed parent's per-property bounds)");
    if (!pp->is_object()) return structure("properties (parent not an object)");
    if (!cp->is_object()) return structure("properties (child not an object)");
    const Json* pa = member(parent, "additionalProperties");
    const bool locked = pa && pa->is_boolean() && !pa->get<bool>();
    for (const auto& [name, sub] : cp->items()) {
      const Json* psub = member(*pp, name);
      if (psub) {
        if (auto r = json_schema_narrows(*psub, sub); !r) return r;
      } else if (locked) {
        return structure("properties." + name + " (parent.additionalProperties=false locks key set)");
      }
    }
  }
  if (const Json* pi = member(parent, "items")) {
    const Json* ci = member(child, "items");
    if (!ci) return structure("items (child removed parent's items bound)");
    if (pi->is_array() && ci->is_array()) {
      if (pi->size() != ci->size()) return structure("items (positional array length mismatch)");
      for (std::size_t i = 0; i < pi->size(); ++i)
        if (auto r = json_schema_narrows((*pi)[i], (*ci)[i]); !r) return r;
    } else if (pi->is_object() && ci->is_object()) {
      if (auto r = json_schema_narrows(*pi, *ci); !r) return r;
    } else if (*pi != *ci) {
      return structure("items (shape mismatch parent vs child)");
    }
  }
  return {};
}

}  // namespace qor::protocol::trust::caveats

// ---- encodings ----

namespace record {

using qor::protocol::trust::caveats::InvocationCaveats;
using qor::protocol::context::outlets::JsonValueCodec;

Json Codec<InvocationCaveats>::to_json(const InvocationCaveats& c) { return record_to_json(c); }

Status Codec<InvocationCaveats>::read_json(jsonio::Reader& r, InvocationCaveats& out) {
  InvocationCaveats c;
  if (auto s = read_record_json(r, c, InvocationCaveats::record_name); !s) return s;
  out = std::move(c);
  return {};
}

// MessagePack carries the same shapes; it is read through the JSON reader so
// that both follow one set of rules.
void Codec<InvocationCaveats>::write(msgpack::Writer& w, const InvocationCaveats& v, const WriteOptions& o) {
  JsonValueCodec::write(w, nlohmann::json(to_json(v)), o);
}

Status Codec<InvocationCaveats>::read(msgpack::Reader& r, InvocationCaveats& out) {
  nlohmann::json value;
  if (auto s = JsonValueCodec::read(r, value); !s) return s;
  const std::string text = value.dump();
  jsonio::Reader jr(text);
  return read_json(jr, out);
}

}  // namespace record
