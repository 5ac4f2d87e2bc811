#pragma once
// A context's TTL deadline is derived, never stored: the later of creation
// time plus TTL and the newest deadline recorded by a `TtlExtended` leaf of
// its event log. Every member holds the same log and so reaches the same
// deadline; the value cached in the actor's state is only a copy.
//
// An extension needs the consent of every member counted when it was first
// proposed (`TtlExtension`); a timer reset records it under an id every
// member derives alike.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "event_log/event.h"

namespace qor::runtime::ttl_close {

using Id32 = std::array<std::uint8_t, 32>;

// None when there is no TTL. Undecodable extension leaves are skipped (with a
// warning naming their sequence number); a deadline only ever grows.
std::optional<std::uint64_t> convergent_ttl_deadline(const std::vector<event_log::Event>& entries,
                                                     std::uint64_t created_at_secs,
                                                     std::optional<std::uint64_t> ttl_secs);

// SHA-256 of "QOR-TTL-RESET-EXTENSION-V1" || context id || old || new (u64 big-endian).
Id32 reset_extension_proposal_id(const Id32& context_id, std::uint64_t old_deadline, std::uint64_t new_deadline);

// A pending extension: who consented, how many must, and for how long.
class TtlExtension {
 public:
  TtlExtension(std::uint64_t extension_secs, std::uint64_t required)
      : extension_secs_(extension_secs), required_(required) {}
  // True when the DID had not consented yet.
  bool add_consent(const std::string& did) { return consents_.insert(did).second; }
  // In ascending byte order.
  std::vector<std::string> consented_dids() const { return {consents_.begin(), consents_.end()}; }
  bool complete() const { return consents_.size() >= required_; }
  std::uint64_t extension_secs() const { return extension_secs_; }
  std::uint64_t required() const { return required_; }

 private:
  std::uint64_t extension_secs_;
  std::uint64_t required_;
  std::set<std::string> consents_;
};

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace qor::runtime::ttl_close
