#pragma once
// Logs built straight from leaf hashes, for tests of the tree and proofs that
// do not need real events.
#include <string>

#include "event_log/tree.h"
#include "primitives/primitives.h"

namespace qor::event_log::testing {

inline Hash raw_leaf(std::uint64_t i) {
  const std::string entry = "entry-" + std::to_string(i);
  util::Bytes input{0x00};
  input.insert(input.end(), entry.begin(), entry.end());
  return primitives::sha256(input);
}

inline void push_leaf(EventLog& log, const Hash& leaf) {
  log.leaf_index_by_hash[leaf] = log.leaves.size();
  log.leaves.push_back(leaf);
  tree::incremental_update(log);
}

inline EventLog raw_log(std::uint64_t n) {
  EventLog log(std::string(64, 'a'));
  for (std::uint64_t i = 0; i < n; ++i) push_leaf(log, raw_leaf(i));
  return log;
}

}  // namespace qor::event_log::testing
