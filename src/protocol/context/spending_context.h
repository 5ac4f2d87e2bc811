#pragma once
// What an invitee can pay with, handed in as JSON when an invitation is
// evaluated against a context's economic policy. Only ever read, never written
// by the system: an object with the three fields (unknown members skipped) or
// an array of the three values; no field may be null or missing.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "record/record.h"

namespace qor::protocol::context::invitation {

struct SpendingContext {
  bool has_spending_ucan = false;
  std::vector<std::string> configured_adapters;
  std::uint64_t available_balance = 0;  // smallest currency units

  bool operator==(const SpendingContext&) const = default;
  static constexpr std::string_view record_name = "SpendingContext";
  static constexpr auto fields() {
    using S = SpendingContext;
    return std::tuple{record::field("has_spending_ucan", &S::has_spending_ucan),
                      record::field("configured_adapters", &S::configured_adapters),
                      record::field("available_balance", &S::available_balance)};
  }
};

// One JSON text holding the record (whitespace around it allowed).
inline record::Result<SpendingContext> spending_context_from_json(std::string_view text) {
  return record::from_json<SpendingContext>(text);
}

}  // namespace qor::protocol::context::invitation
