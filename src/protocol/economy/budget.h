#pragma once
// Per-member spending budgets: a granted limit and the amount spent against
// it. No lock of its own: the owner (the context actor) serialises access,
// and a has_budget/record_spend pair must run under one exclusive access.
#include <string>
#include <string_view>
#include <unordered_map>

#include <tl/expected.hpp>

#include "did/did.h"
#include "protocol/economy/amount.h"
#include "record/record.h"

namespace qor::protocol::economy::budget {

using types::Amount;

struct BudgetError {
  enum class Kind { NotAllocated, Exceeded };
  Kind kind = Kind::NotAllocated;
  did::DID member;
  Amount requested;  // Exceeded only
  Amount remaining;  // Exceeded only
  bool operator==(const BudgetError&) const = default;

  // "no budget allocated for {did}" / "budget exceeded for {did}: requested {}, remaining {}"
  std::string to_string() const;
};

// A map from member DID to amount, written with the DID texts as keys.
using MemberAmounts = std::unordered_map<did::DID, Amount>;
struct MemberAmountsCodec {
  static void write(msgpack::Writer& w, const MemberAmounts& v, const record::WriteOptions& o);
  static record::Status read(msgpack::Reader& r, MemberAmounts& out);
  static record::Json to_json(const MemberAmounts& v);
  static record::Status read_json(jsonio::Reader& r, MemberAmounts& out);
};

class MemberBudgetTracker {
 public:
  MemberBudgetTracker() = default;

  // Adds to the member's limit (saturating); a grant of 0 still creates it.
  void grant(const did::DID& member, Amount amount);
  bool has_budget(const did::DID& member) const { return limits.contains(member); }
  // Limit less spend, never below 0; 0 without a grant.
  Amount remaining(const did::DID& member) const;
  Amount total_spent(const did::DID& member) const;
  // Records the spend when it fits the remaining budget; on failure nothing changes.
  tl::expected<void, BudgetError> record_spend(const did::DID& member, Amount amount);
  // Lowers the recorded spend (stopping at 0); a member who never spent is left alone.
  void reverse_spend(const did::DID& member, Amount amount);

  bool operator==(const MemberBudgetTracker&) const = default;

  MemberAmounts limits;
  MemberAmounts spent;

  static constexpr std::string_view record_name = "MemberBudgetTracker";
  static constexpr auto fields() {
    return std::tuple{record::field("limits", &MemberBudgetTracker::limits, MemberAmountsCodec{}),
                      record::field("spent", &MemberBudgetTracker::spent, MemberAmountsCodec{})};
  }
};

}  // namespace qor::protocol::economy::budget
