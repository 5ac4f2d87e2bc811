#include "event_log/tree.h"

#include "primitives/primitives.h"

namespace qor::event_log::tree {

Hash empty_root() { return primitives::sha256({}); }

Hash hash_pair(const Hash& left, const Hash& right) {
  std::array<std::uint8_t, 65> buf;
  buf[0] = 0x01;
  std::copy(left.begin(), left.end(), buf.begin() + 1);
  std::copy(right.begin(), right.end(), buf.begin() + 33);
  return primitives::sha256(buf);
}

Hash root(const EventLog& log) {
  if (log.leaves.empty()) return empty_root();
  if (log.leaves.size() == 1) return log.leaves[0];
  return log.levels.back()[0];
}

void incremental_update(EventLog& log) {
  const std::size_t n = log.leaves.size();
  if (n <= 1) {
    log.levels.clear();
    return;
  }
  if (n == 2) {
    log.levels.assign(1, {hash_pair(log.leaves[0], log.leaves[1])});
    return;
  }
  if (log.levels.empty()) log.levels.emplace_back();
  log.levels[0].resize((n + 1) / 2);
  const std::size_t p = n - 1;
  std::size_t j = p / 2;
  log.levels[0][j] = (p % 2 == 1) ? hash_pair(log.leaves[p - 1], log.leaves[p]) : log.leaves[p];

  for (std::size_t k = 0;; ++k) {
    const std::size_t m = log.levels[k].size();
    if (m < 2) {
      log.levels.resize(k + 1);
      return;
    }
    const std::size_t parent_len = (m + 1) / 2;
    if (log.levels.size() > k + 1)
      log.levels[k + 1].resize(parent_len);
    else
      log.levels.emplace_back(parent_len);
    const std::size_t left = j & ~std::size_t{1};
    const auto& level = log.levels[k];
    log.levels[k + 1][j / 2] = (left + 1 < m) ? hash_pair(level[left], level[left + 1]) : level[left];
    j /= 2;
  }
}

}  // namespace qor::event_log::tree
