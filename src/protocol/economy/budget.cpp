#include "protocol/economy/budget.h"

namespace qor::protocol::economy::budget {

namespace {
using StringAmounts = std::unordered_map<std::string, Amount>;

Amount lookup(const MemberAmounts& m, const did::DID& member) {
  auto it = m.find(member);
  return it == m.end() ? Amount(0) : it->second;
}
}  // namespace

std::string BudgetError::to_string() const {
  if (kind == Kind::NotAllocated) return "no budget allocated for " + member.as_str();
  return "budget exceeded for " + member.as_str() + ": requested " + requested.to_string() + ", remaining " +
         remaining.to_string();
}

void MemberAmountsCodec::write(msgpack::Writer& w, const MemberAmounts& v, const record::WriteOptions& o) {
  w.map_header(v.size());
  for (const auto& [member, amount] : v) {
    w.str(member.as_str());
    record::Codec<Amount>::write(w, amount, o);
  }
}

record::Status MemberAmountsCodec::read(msgpack::Reader& r, MemberAmounts& out) {
  StringAmounts raw;
  if (auto s = record::Codec<StringAmounts>::read(r, raw); !s) return s;
  out.clear();
  for (auto& [text, amount] : raw) out.insert_or_assign(did::DID(text), amount);
  return {};
}

record::Json MemberAmountsCodec::to_json(const MemberAmounts& v) {
  record::Json j = record::Json::object();
  for (const auto& [member, amount] : v) j[member.as_str()] = record::Codec<Amount>::to_json(amount);
  return j;
}

record::Status MemberAmountsCodec::read_json(jsonio::Reader& r, MemberAmounts& out) {
  StringAmounts raw;
  if (auto s = record::Codec<StringAmounts>::read_json(r, raw); !s) return s;
  out.clear();
  for (auto& [text, amount] : raw) out.insert_or_assign(did::DID(text), amount);
  return {};
}

void MemberBudgetTracker::grant(const did::DID& member, Amount amount) {
  Amount& limit = limits[member];
  limit = types::saturating_add(limit, amount);
}

Amount MemberBudgetTracker::remaining(const did::DID& member) const {
  return types::saturating_sub(lookup(limits, member), lookup(spent, member));
}

Amount MemberBudgetTracker::total_spent(const did::DID& member) const { return lookup(spent, member); }

tl::expected<void, BudgetError> MemberBudgetTracker::record_spend(const did::DID& member, Amount amount) {
  auto limit = limits.find(member);
  if (limit == limits.end()) return tl::unexpected(BudgetError{BudgetError::Kind::NotAllocated, member, {}, {}});
  const Amount so_far = lookup(spent, member);
  const Amount available = types::saturating_sub(limit->second, so_far);
  if (amount > available) {
    return tl::unexpected(BudgetError{BudgetError::Kind::Exceeded, member, amount, available});
  }
  spent[member] = types::saturating_add(so_far, amount);
  return {};
}

void MemberBudgetTracker::reverse_spend(const did::DID& member, Amount amount) {
  auto it = spent.find(member);
  if (it != spent.end()) it->second = types::saturating_sub(it->second, amount);
}

}  // namespace qor::protocol::economy::budget
