#include "transport/relay/blob_ledger.h"

#include <algorithm>

#include <boost/asio/ip/address.hpp>

#include "bytes/hex.h"

namespace qor::transport::relay {

std::string budget_address(const std::string& ip) {
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(ip, ec);
  if (ec) return ip;
  if (address.is_v4()) return address.to_v4().to_string();
  auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
  auto bytes = v6.to_bytes();
  return util::hex_encode(util::ByteView(bytes.data(), 8)) + "::/64";
}

BlobLedger::Admission BlobLedger::admit(const Id32& blob_id, const Id32& routing_id, const std::string& address,
                                        std::uint64_t owner_id, std::uint64_t size, std::uint64_t now) {
  std::lock_guard lock(mu_);
  expire_locked(now);
  if (auto it = entries_.find(blob_id); it != entries_.end()) return Held{it->second.routing_id, it->second.owner_id};

  const std::uint64_t charge = std::max(size, budgets_.min_charge);
  auto fits = [charge](std::uint64_t held, std::uint64_t budget) { return held <= budget && charge <= budget - held; };
  if (!fits(total_, budgets_.total)) return Refusal::Total;
  auto a = per_address_.find(address);
  if (!fits(a == per_address_.end() ? 0 : a->second, budgets_.per_address)) return Refusal::Address;
  auto r = per_routing_.find(routing_id);
  if (!fits(r == per_routing_.end() ? 0 : r->second, budgets_.per_routing_id)) return Refusal::RoutingId;

  entries_.emplace(blob_id, Entry{routing_id, address, owner_id, charge, std::nullopt});
  total_ += charge;
  per_address_[address] += charge;
  per_routing_[routing_id] += charge;
  return Admitted{};
}

void BlobLedger::confirm(const Id32& blob_id, std::uint64_t expires_at) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(blob_id);
  if (it == entries_.end()) return;
  if (it->second.expires_at) by_expiry_.erase({*it->second.expires_at, blob_id});
  it->second.expires_at = expires_at;
  by_expiry_.emplace(expires_at, blob_id);
}

void BlobLedger::release(const Id32& blob_id) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(blob_id);
  if (it != entries_.end()) release_locked(it);
}

void BlobLedger::release_locked(std::unordered_map<Id32, Entry, util::SeededId32Hash>::iterator it) {
  const Entry& e = it->second;
  if (e.expires_at) by_expiry_.erase({*e.expires_at, it->first});
  total_ -= e.charge;
  if (auto a = per_address_.find(e.address); a != per_address_.end() && (a->second -= e.charge) == 0)
    per_address_.erase(a);
  if (auto r = per_routing_.find(e.routing_id); r != per_routing_.end() && (r->second -= e.charge) == 0)
    per_routing_.erase(r);
  entries_.erase(it);
}

void BlobLedger::expire_locked(std::uint64_t now) {
  while (!by_expiry_.empty() && by_expiry_.begin()->first <= now) {
    auto it = entries_.find(by_expiry_.begin()->second);
    if (it == entries_.end()) {
      by_expiry_.erase(by_expiry_.begin());
      continue;
    }
    release_locked(it);
  }
}

std::optional<std::uint64_t> BlobLedger::publisher(const Id32& blob_id) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(blob_id);
  if (it == entries_.end()) return std::nullopt;
  return it->second.owner_id;
}

std::uint64_t BlobLedger::total_bytes() const {
  std::lock_guard lock(mu_);
  return total_;
}

std::uint64_t BlobLedger::address_bytes(const std::string& address) const {
  std::lock_guard lock(mu_);
  auto it = per_address_.find(address);
  return it == per_address_.end() ? 0 : it->second;
}

std::uint64_t BlobLedger::routing_bytes(const Id32& routing_id) const {
  std::lock_guard lock(mu_);
  auto it = per_routing_.find(routing_id);
  return it == per_routing_.end() ? 0 : it->second;
}

std::size_t BlobLedger::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace qor::transport::relay
