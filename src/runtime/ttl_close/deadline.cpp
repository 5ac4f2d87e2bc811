#include "runtime/ttl_close/deadline.h"

#include <algorithm>

#include "common/log.h"
#include "event_log/payload.h"
#include "primitives/primitives.h"

namespace qor::runtime::ttl_close {

std::optional<std::uint64_t> convergent_ttl_deadline(const std::vector<event_log::Event>& entries,
                                                     std::uint64_t created_at_secs,
                                                     std::optional<std::uint64_t> ttl_secs) {
  if (!ttl_secs) return std::nullopt;
  std::uint64_t deadline = saturating_add(created_at_secs, *ttl_secs);
  for (const auto& e : entries) {
    if (e.event_type != event_log::EventType::TtlExtended) continue;
    auto payload = event_log::payload::decode_payload<event_log::payload::TtlExtendedPayload>(e.payload);
    if (!payload) {
      log::warn("qor_runtime::context::ttl_close_helpers",
                "convergent_ttl_deadline: dropping an undecodable TtlExtended leaf; the derived deadline may be SHORTER "
                "than the recorded extension (single-source invariant — visible, not silent)",
                {{"sequence", e.sequence}, {"error", payload.error().to_string()}});
      continue;
    }
    deadline = std::max(deadline, payload->new_deadline_unix);
  }
  return deadline;
}

Id32 reset_extension_proposal_id(const Id32& context_id, std::uint64_t old_deadline, std::uint64_t new_deadline) {
  static constexpr std::string_view TAG = "QOR-TTL-RESET-EXTENSION-V1";
  util::Bytes input(TAG.begin(), TAG.end());
  input.insert(input.end(), context_id.begin(), context_id.end());
  for (std::uint64_t v : {old_deadline, new_deadline})
    for (int shift = 56; shift >= 0; shift -= 8) input.push_back(static_cast<std::uint8_t>(v >> shift));
  return primitives::sha256(input);
}

}  // namespace qor::runtime::ttl_close
