#include "protocol/envelope/validation.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace qor::protocol::envelope::validation {

using K = EnvelopeError::Kind;

std::size_t SenderKeyPairHash::operator()(const SenderKeyPair& k) const noexcept {
  auto a = std::hash<std::string>{}(k.context_id);
  auto b = std::hash<std::string>{}(k.sender_did);
  return a ^ (b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
}

std::string_view to_text(GapCloseReason r) { return r == GapCloseReason::Timeout ? "Timeout" : "BufferFull"; }

std::optional<std::uint64_t> SequenceTracker::expected_sequence(std::string_view context_id,
                                                                std::string_view sender_did) const {
  auto it = states_.find({std::string(context_id), std::string(sender_did)});
  if (it == states_.end()) return std::nullopt;
  return it->second.next_expected;
}

tl::expected<std::optional<std::uint64_t>, EnvelopeError> SequenceTracker::validate(
    const inner::InnerEnvelope& env) const {
  auto s = env.sequence;
  auto it = states_.find({env.context_id, env.sender_did});
  if (it == states_.end()) {
    if (s == 0) return tl::unexpected(EnvelopeError::regression(K::SequenceRegression, env.sender_did, env.context_id, 0, 0));
    if (s == 1) return std::optional<std::uint64_t>{};
    return std::optional<std::uint64_t>{1};
  }
  auto e = it->second.next_expected;
  auto l = it->second.last_timestamp;
  if (s < e)
    return tl::unexpected(EnvelopeError::regression(K::SequenceRegression, env.sender_did, env.context_id, s, e - 1));
  if (env.timestamp < l)
    return tl::unexpected(
        EnvelopeError::regression(K::TimestampRegression, env.sender_did, env.context_id, env.timestamp, l));
  if (s == e) return std::optional<std::uint64_t>{};
  return std::optional<std::uint64_t>{e};
}

void SequenceTracker::advance(std::string_view context_id, std::string_view sender_did, std::uint64_t sequence,
                              std::uint64_t timestamp) {
  auto n = sequence == std::numeric_limits<std::uint64_t>::max() ? sequence : sequence + 1;
  SenderKeyPair key{std::string(context_id), std::string(sender_did)};
  auto it = states_.find(key);
  if (it == states_.end()) {
    states_.emplace(std::move(key), SenderSequenceState{n, timestamp});
    return;
  }
  it->second.next_expected = std::max(it->second.next_expected, n);
  it->second.last_timestamp = std::max(it->second.last_timestamp, timestamp);
}

namespace {
std::vector<BufferedMessage> take_all(std::map<std::uint64_t, BufferedMessage>& held) {
  std::vector<BufferedMessage> out;
  out.reserve(held.size());
  for (auto& [seq, m] : held) out.push_back(std::move(m));
  held.clear();
  return out;
}
}  // namespace

std::optional<ReleasedGap> ReorderBuffer::buffer(BufferedMessage message) {
  SenderKeyPair key{message.envelope.context_id, message.sender_did};
  auto& held = buffers_[key];
  auto seq = message.envelope.sequence;
  if (held.contains(seq)) return std::nullopt;
  held.emplace(seq, std::move(message));
  if (held.size() <= capacity_) return std::nullopt;
  GapInfo gap{key.sender_did, key.context_id, 0, held.begin()->first, GapCloseReason::BufferFull};
  return ReleasedGap{std::move(gap), take_all(held)};
}

std::vector<BufferedMessage> ReorderBuffer::drain_consecutive(std::string_view context_id,
                                                              std::string_view sender_did, std::uint64_t next) {
  std::vector<BufferedMessage> out;
  auto it = buffers_.find({std::string(context_id), std::string(sender_did)});
  if (it == buffers_.end()) return out;
  auto& held = it->second;
  while (true) {
    auto m = held.find(next);
    if (m == held.end()) break;
    out.push_back(std::move(m->second));
    held.erase(m);
    if (next == std::numeric_limits<std::uint64_t>::max()) break;
    ++next;
  }
  if (held.empty()) buffers_.erase(it);
  return out;
}

std::vector<ReleasedGap> ReorderBuffer::drain_timed_out(std::uint64_t now_ms, const SequenceTracker& tracker) {
  std::vector<ReleasedGap> out;
  for (auto it = buffers_.begin(); it != buffers_.end();) {
    auto& held = it->second;
    if (held.empty()) {
      ++it;
      continue;
    }
    const auto& first = held.begin()->second;
    auto waited = now_ms > first.received_at_ms ? now_ms - first.received_at_ms : 0;
    if (waited < gap_timeout_ms_) {
      ++it;
      continue;
    }
    GapInfo gap{it->first.sender_did, it->first.context_id,
                tracker.expected_sequence(it->first.context_id, it->first.sender_did).value_or(1),
                held.begin()->first, GapCloseReason::Timeout};
    out.push_back(ReleasedGap{std::move(gap), take_all(held)});
    it = buffers_.erase(it);
  }
  return out;
}

std::vector<std::pair<SenderKeyPair, SenderSequenceState>> SequenceTracker::positions() const {
  std::vector<std::pair<SenderKeyPair, SenderSequenceState>> out(states_.begin(), states_.end());
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first.context_id, a.first.sender_did) < std::tie(b.first.context_id, b.first.sender_did);
  });
  return out;
}

void SequenceTracker::restore(SenderKeyPair key, SenderSequenceState state) { states_[std::move(key)] = state; }

std::vector<BufferedMessage> ReorderBuffer::held_messages() const {
  std::vector<BufferedMessage> out;
  for (const auto& [_, held] : buffers_)
    for (const auto& [__, m] : held) out.push_back(m);
  return out;
}

std::size_t ReorderBuffer::held(std::string_view context_id, std::string_view sender_did) const {
  auto it = buffers_.find({std::string(context_id), std::string(sender_did)});
  return it == buffers_.end() ? 0 : it->second.size();
}

}  // namespace qor::protocol::envelope::validation
