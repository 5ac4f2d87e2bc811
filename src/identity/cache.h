#pragma once
// Verified DID documents by DID, so a repeated resolution needs no lookup,
// and the sequence floor of every DID seen: the highest sequence number of a
// signed record this cache ever accepted. Removing a DID (after a key change,
// so the next resolution fetches again) drops its document but never its
// floor, so a replayed older record stays refused for the cache's lifetime.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "clock/clock.h"
#include "did/document.h"

namespace qor::identity {

// Durable memory of the sequence floors, so a rollback stays refused after a
// restart. Failures only lose durability: the in-memory floor still holds.
class SequenceFloorStore {
 public:
  virtual ~SequenceFloorStore() = default;
  virtual std::optional<std::uint64_t> load(const std::string& did) = 0;
  virtual void save(const std::string& did, std::uint64_t seq) = 0;
};

inline constexpr std::uint64_t CACHE_LIFETIME_SECS = 604'800;
inline constexpr std::uint64_t SHORT_LIVED_LIFETIME_SECS = 86'400;

class DidCache {
 public:
  explicit DidCache(clock::SharedClock clock = clock::system_clock(),
                    std::shared_ptr<SequenceFloorStore> floor_store = nullptr);

  // The document and its seq when cached and not older than its lifetime
  // (an age equal to the lifetime is still fresh).
  std::optional<std::pair<did::DidDocument, std::uint64_t>> get(const std::string& did) const;
  // Lower seq than stored: ignored; equal: lifetime renewed, document kept;
  // higher: replaced (short-lived flag kept). Raises the floor.
  void insert(const std::string& did, did::DidDocument document, std::uint64_t seq);
  // Drops the document; the floor stays.
  void remove(const std::string& did);
  // Marks an entry for the one-day lifetime.
  void mark_short_lived(const std::string& did);
  // The sequence floor of the DID, whatever the age of its entry and also
  // after remove; none when no record of it was ever accepted.
  std::optional<std::uint64_t> peek_sequence(const std::string& did) const;
  // Relay endpoints of the cached document, whatever its age.
  std::optional<std::vector<std::string>> peek_relay_urls(const std::string& did) const;
  // Raises the floor without a document (a sequence number learnt elsewhere).
  void raise_floor(const std::string& did, std::uint64_t seq);

 private:
  struct Entry {
    did::DidDocument document;
    std::uint64_t seq = 0;
    std::uint64_t cached_at = 0;
    bool short_lived = false;
  };
  // The floor of a DID, reading the store once for a DID not seen yet.
  std::optional<std::uint64_t> floor_of(const std::string& did) const;
  void raise(const std::string& did, std::uint64_t seq);

  clock::SharedClock clock_;
  std::shared_ptr<SequenceFloorStore> floor_store_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  // 0: none known (the store was asked already).
  mutable std::unordered_map<std::string, std::uint64_t> floors_;
};

}  // namespace qor::identity
