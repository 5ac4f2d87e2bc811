#include "protocol/crypto/nonce_dedup.h"

#include <cstring>
#include <string_view>

#include "primitives/primitives.h"

namespace qor::protocol::crypto::sender_keys::key_protocol_verify {

std::size_t Nonce16Hash::operator()(const Nonce16& n) const noexcept {
  // Seeded per process so that chosen nonces cannot aim at one bucket.
  static const std::uint64_t seed = [] {
    std::uint64_t s;
    auto b = primitives::random_bytes(8);
    std::memcpy(&s, b.data(), 8);
    return s;
  }();
  std::uint64_t a, b;
  std::memcpy(&a, n.data(), 8);
  std::memcpy(&b, n.data() + 8, 8);
  return std::hash<std::uint64_t>{}(a ^ seed) ^ (std::hash<std::uint64_t>{}(b + seed) * 0x9e3779b97f4a7c15ull);
}

bool NonceDedup::record(const Nonce16& nonce, std::uint64_t now) {
  auto it = seen_.find(nonce);
  if (it != seen_.end()) {
    it->second = now;
    return true;
  }
  if (seen_.size() >= CAPACITY) {
    auto oldest = seen_.begin();
    for (auto e = seen_.begin(); e != seen_.end(); ++e)
      if (e->second < oldest->second) oldest = e;
    if (live(oldest->second, now)) return false;
    seen_.erase(oldest);
  }
  seen_.emplace(nonce, now);
  return true;
}

bool NonceDedup::is_replayed_read(const Nonce16& nonce, std::uint64_t now) const {
  auto it = seen_.find(nonce);
  return it != seen_.end() && live(it->second, now);
}

void NonceDedup::evict_expired(std::uint64_t now) {
  std::erase_if(seen_, [&](const auto& e) { return !live(e.second, now); });
}

}  // namespace qor::protocol::crypto::sender_keys::key_protocol_verify
