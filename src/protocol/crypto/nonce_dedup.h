#pragma once
// Remembers 16-byte nonces for a time-to-live so replays can be told apart.
// Times are in the caller's unit (seconds everywhere in the system).
#include <array>
#include <cstdint>
#include <unordered_map>

namespace qor::protocol::crypto::sender_keys::key_protocol_verify {

using Nonce16 = std::array<std::uint8_t, 16>;

struct Nonce16Hash {
  std::size_t operator()(const Nonce16& n) const noexcept;
};

class NonceDedup {
 public:
  static constexpr std::uint64_t DEFAULT_TTL = 300;
  static constexpr std::size_t CAPACITY = 10'000;

  NonceDedup() : NonceDedup(DEFAULT_TTL) {}
  static NonceDedup with_ttl(std::uint64_t ttl) { return NonceDedup(ttl); }

  // Remembers the nonce at `now`. When the filter is full and the oldest entry
  // is still live, nothing is forgotten and the nonce is refused (false): the
  // caller must then refuse the message, since dropping a live nonce would let
  // its replay through.
  [[nodiscard]] bool record(const Nonce16& nonce, std::uint64_t now);
  bool is_replayed_read(const Nonce16& nonce, std::uint64_t now) const;
  void evict_expired(std::uint64_t now);
  std::unordered_map<Nonce16, std::uint64_t, Nonce16Hash> entries() const { return seen_; }
  std::uint64_t ttl_secs() const { return ttl_; }

 private:
  explicit NonceDedup(std::uint64_t ttl) : ttl_(ttl) {}
  bool live(std::uint64_t recorded, std::uint64_t now) const { return (now > recorded ? now - recorded : 0) < ttl_; }

  std::unordered_map<Nonce16, std::uint64_t, Nonce16Hash> seen_;
  std::uint64_t ttl_;
};

}  // namespace qor::protocol::crypto::sender_keys::key_protocol_verify
