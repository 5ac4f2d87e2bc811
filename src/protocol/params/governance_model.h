#pragma once
// How a context decides its governance proposals: one administrator, a
// threshold of named signers, a majority of named voters, or all of them.
//
// The type carries and compares its values and checks nothing: an empty list,
// a threshold of 0 or above the signer count, a DID named twice all encode and
// compare like any other model; the runtime refuses them when a context is
// created. Lists keep their order, and order matters for equality.
//
// Encoding: SingleAdmin as its bare name; the other cases as a one-entry map
// (JSON object) from the case name to the record of its fields, named or
// positional as the writer's form says. Readers take both record forms, the
// case by name (str or bin) or index, and a case with fields named bare fails
// with "invalid type: unit variant, expected struct variant".
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "did/did.h"
#include "did/did_codec.h"
#include "record/record.h"

namespace qor::protocol::context::params {

namespace governance {

struct SingleAdmin : record::Unit {};

struct Threshold {
  std::uint32_t threshold = 0;
  std::vector<did::DID> signers;
  bool operator==(const Threshold&) const = default;
  static constexpr bool struct_variant = true;
  static constexpr std::string_view record_name = "Threshold";
  static constexpr auto fields() {
    return std::tuple{record::field("threshold", &Threshold::threshold), record::field("signers", &Threshold::signers)};
  }
};

struct Majority {
  std::vector<did::DID> eligible_voters;
  bool operator==(const Majority&) const = default;
  static constexpr bool struct_variant = true;
  static constexpr std::string_view record_name = "Majority";
  static constexpr auto fields() { return std::tuple{record::field("eligible_voters", &Majority::eligible_voters)}; }
};

struct Unanimity {
  std::vector<did::DID> eligible_voters;
  bool operator==(const Unanimity&) const = default;
  static constexpr bool struct_variant = true;
  static constexpr std::string_view record_name = "Unanimity";
  static constexpr auto fields() { return std::tuple{record::field("eligible_voters", &Unanimity::eligible_voters)}; }
};

}  // namespace governance

// Defaults to SingleAdmin.
struct GovernanceModel
    : std::variant<governance::SingleAdmin, governance::Threshold, governance::Majority, governance::Unanimity> {
  using variant::variant;
  using SingleAdmin = governance::SingleAdmin;
  using Threshold = governance::Threshold;
  using Majority = governance::Majority;
  using Unanimity = governance::Unanimity;

  bool is_single_admin() const { return std::holds_alternative<SingleAdmin>(*this); }
};

// "SingleAdmin", "Threshold", "Majority" or "Unanimity".
std::string_view case_name(const GovernanceModel& model);

// Diagnostic text, as template validation prints a model:
//   SingleAdmin
//   Threshold { threshold: 2, signers: [DID("did:dht:..."), DID("did:dht:...")] }
//   Majority { eligible_voters: [] }
std::string debug_text(const GovernanceModel& model);

}  // namespace qor::protocol::context::params

template <>
struct record::EnumNames<qor::protocol::context::params::GovernanceModel> {
  static constexpr std::string_view name = "GovernanceModel";
  static constexpr std::array<std::string_view, 4> names{"SingleAdmin", "Threshold", "Majority", "Unanimity"};
  static constexpr bool json_other_kind_is_syntax_error = true;
};
