#include "event_log/proof.h"

#include <bit>

namespace qor::event_log::proof {
namespace {

bool hashes_equal(const Hash& a, const Hash& b) { return util::equal_constant_time(a, b); }

// Tree hash of leaves [start, end) of the log, 0 <= start < end <= size.
// Aligned power-of-two ranges are stored nodes; others split at the largest
// power of two below their width.
Hash subtree_hash(const EventLog& log, std::uint64_t start, std::uint64_t end) {
  const std::uint64_t width = end - start;
  if (std::has_single_bit(width) && start % width == 0) {
    const int k = std::countr_zero(width);
    if (k == 0) return log.leaves[start];
    return log.levels[k - 1][start >> k];
  }
  const std::uint64_t split = std::bit_floor(width - 1);
  return tree::hash_pair(subtree_hash(log, start, start + split), subtree_hash(log, start + split, end));
}

void subproof(const EventLog& log, std::uint64_t start, std::uint64_t m, std::uint64_t end, bool complete,
              std::vector<Hash>& out) {
  const std::uint64_t n = end - start;
  if (m == n) {
    if (!complete) out.push_back(subtree_hash(log, start, end));
    return;
  }
  const std::uint64_t k = std::bit_floor(n - 1);
  if (m <= k) {
    subproof(log, start, m, start + k, complete, out);
    out.push_back(subtree_hash(log, start + k, end));
  } else {
    subproof(log, start + k, m - k, end, false, out);
    out.push_back(subtree_hash(log, start, start + k));
  }
}

}  // namespace

Hash compute_root_from_leaves(std::span<const Hash> leaves) {
  if (leaves.empty()) return tree::empty_root();
  std::vector<Hash> level(leaves.begin(), leaves.end());
  while (level.size() > 1) {
    std::vector<Hash> next;
    next.reserve((level.size() + 1) / 2);
    for (std::size_t i = 0; i + 1 < level.size(); i += 2) next.push_back(tree::hash_pair(level[i], level[i + 1]));
    if (level.size() % 2 == 1) next.push_back(level.back());
    level = std::move(next);
  }
  return level[0];
}

tl::expected<InclusionProof, EventLogError> prove_inclusion(const EventLog& log, std::uint64_t index) {
  const std::uint64_t n = log.leaves.size();
  if (n == 0) return tl::unexpected(EventLogError::empty_log());
  if (index >= n) return tl::unexpected(EventLogError::leaf_index_out_of_bounds(index, n));
  InclusionProof proof;
  proof.leaf_index = index;
  proof.leaf_hash = log.leaves[index];
  proof.root = tree::root(log);
  if (n == 1) return proof;
  if ((index ^ 1) < n)
    proof.path.push_back({log.leaves[index ^ 1], index % 2 == 0 ? Direction::Right : Direction::Left});
  for (std::size_t k = 0; k + 1 < log.levels.size(); ++k) {
    const std::uint64_t p = index >> (k + 1);
    if ((p ^ 1) < log.levels[k].size())
      proof.path.push_back({log.levels[k][p ^ 1], p % 2 == 0 ? Direction::Right : Direction::Left});
  }
  return proof;
}

bool verify_inclusion(const InclusionProof& proof) {
  Hash current = proof.leaf_hash;
  for (const auto& step : proof.path)
    current = step.direction == Direction::Right ? tree::hash_pair(current, step.sibling_hash)
                                                 : tree::hash_pair(step.sibling_hash, current);
  return hashes_equal(current, proof.root);
}

bool verify_inclusion_at(const InclusionProof& proof, std::uint64_t tree_size, const Hash& trusted_root) {
  if (proof.leaf_index >= tree_size) return false;
  std::uint64_t fn = proof.leaf_index;
  std::uint64_t sn = tree_size - 1;
  Hash r = proof.leaf_hash;
  for (const auto& step : proof.path) {
    if (sn == 0) return false;
    if ((fn & 1) || fn == sn) {
      if (step.direction != Direction::Left) return false;
      r = tree::hash_pair(step.sibling_hash, r);
      if (!(fn & 1))
        while (!(fn & 1) && fn != 0) {
          fn >>= 1;
          sn >>= 1;
        }
    } else {
      if (step.direction != Direction::Right) return false;
      r = tree::hash_pair(r, step.sibling_hash);
    }
    fn >>= 1;
    sn >>= 1;
  }
  // Both comparisons run so the time does not depend on which one fails.
  const bool computed = hashes_equal(r, trusted_root);
  const bool stated = hashes_equal(proof.root, trusted_root);
  return sn == 0 && computed && stated;
}

tl::expected<AbsenceProof, EventLogError> prove_absence(const EventLog& log, const Hash& query) {
  const std::uint64_t n = log.leaves.size();
  if (n == 0) return tl::unexpected(EventLogError::empty_log());
  if (log.leaf_index_by_hash.contains(query)) return tl::unexpected(EventLogError::event_present());
  AbsenceProof proof;
  proof.query_hash = query;
  proof.root = tree::root(log);
  proof.leaf_count = n;
  auto neighbour = [&](const std::pair<const Hash, std::uint64_t>& entry)
      -> tl::expected<AbsenceNeighbour, EventLogError> {
    auto inclusion = prove_inclusion(log, entry.second);
    if (!inclusion) return tl::unexpected(inclusion.error());
    return AbsenceNeighbour{entry.first, entry.second, std::move(*inclusion)};
  };
  auto upper = log.leaf_index_by_hash.upper_bound(query);
  if (upper != log.leaf_index_by_hash.begin()) {
    auto lower = neighbour(*std::prev(upper));
    if (!lower) return tl::unexpected(lower.error());
    proof.lower = std::move(*lower);
  }
  if (upper != log.leaf_index_by_hash.end()) {
    auto up = neighbour(*upper);
    if (!up) return tl::unexpected(up.error());
    proof.upper = std::move(*up);
  }
  return proof;
}

tl::expected<ConsistencyProof, EventLogError> prove_consistency(const EventLog& log, std::uint64_t old_size,
                                                                std::uint64_t new_size) {
  const std::uint64_t s = log.leaves.size();
  if (s == 0) return tl::unexpected(EventLogError::empty_log());
  if (!(1 <= old_size && old_size <= new_size && new_size <= s))
    return tl::unexpected(
        EventLogError::leaf_index_out_of_bounds(old_size == 0 ? 0 : std::max(old_size, new_size), s));
  ConsistencyProof proof;
  proof.old_size = old_size;
  proof.new_size = new_size;
  std::span<const Hash> all(log.leaves);
  proof.old_root = compute_root_from_leaves(all.first(old_size));
  proof.new_root = compute_root_from_leaves(all.first(new_size));
  proof.leaves.assign(log.leaves.begin(), log.leaves.begin() + static_cast<std::ptrdiff_t>(new_size));
  return proof;
}

bool verify_consistency(const ConsistencyProof& proof, const Hash& trusted_old_root, const Hash& trusted_new_root) {
  if (proof.old_size < 1 || proof.old_size > proof.new_size || proof.leaves.size() != proof.new_size) return false;
  std::span<const Hash> leaves(proof.leaves);
  const Hash old_root = compute_root_from_leaves(leaves.first(proof.old_size));
  const Hash new_root = compute_root_from_leaves(leaves);
  bool ok = hashes_equal(old_root, trusted_old_root);
  ok &= hashes_equal(new_root, trusted_new_root);
  ok &= hashes_equal(proof.old_root, trusted_old_root);
  ok &= hashes_equal(proof.new_root, trusted_new_root);
  return ok;
}

tl::expected<std::vector<Hash>, EventLogError> prove_consistency_path(const EventLog& log, std::uint64_t old_size,
                                                                      std::uint64_t new_size) {
  const std::uint64_t s = log.leaves.size();
  if (s == 0) return tl::unexpected(EventLogError::empty_log());
  if (!(1 <= old_size && old_size <= new_size && new_size <= s))
    return tl::unexpected(
        EventLogError::leaf_index_out_of_bounds(old_size == 0 ? 0 : std::max(old_size, new_size), s));
  std::vector<Hash> path;
  if (old_size < new_size) subproof(log, 0, old_size, new_size, true, path);
  return path;
}

bool verify_consistency_path(std::uint64_t old_size, std::uint64_t new_size, const Hash& old_root,
                             const Hash& new_root, std::span<const Hash> path) {
  if (old_size < 1 || old_size > new_size) return false;
  if (old_size == new_size) return path.empty() && hashes_equal(old_root, new_root);
  if (path.empty()) return false;
  std::vector<Hash> p;
  p.reserve(path.size() + 1);
  if (std::has_single_bit(old_size)) p.push_back(old_root);
  p.insert(p.end(), path.begin(), path.end());
  std::uint64_t fn = old_size - 1;
  std::uint64_t sn = new_size - 1;
  while (fn & 1) {
    fn >>= 1;
    sn >>= 1;
  }
  Hash fr = p[0];
  Hash sr = p[0];
  for (std::size_t i = 1; i < p.size(); ++i) {
    const Hash& c = p[i];
    if (sn == 0) return false;
    if ((fn & 1) || fn == sn) {
      fr = tree::hash_pair(c, fr);
      sr = tree::hash_pair(c, sr);
      if (!(fn & 1))
        while (!(fn & 1) && fn != 0) {
          fn >>= 1;
          sn >>= 1;
        }
    } else {
      sr = tree::hash_pair(sr, c);
    }
    fn >>= 1;
    sn >>= 1;
  }
  const bool first = hashes_equal(fr, old_root);
  const bool second = hashes_equal(sr, new_root);
  return sn == 0 && first && second;
}

}  // namespace qor::event_log::proof
