// merkle_dump N: grows one log to N leaves (leaf i is the entry "entry-i")
// and after every append prints, for the current size n:
//   R n <root>
//   I n i <sha256 of the audit path as "L|R" + sibling bytes per step> <verified 0/1>
//   C m n <sha256 of the consistency path> <verified 0/1>   for every m <= n
// Digests keep the output small; the reader rebuilds them from its own model.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bytes/hex.h"
#include "event_log/proof.h"
#include "primitives/primitives.h"

using namespace qor::event_log;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: merkle_dump N\n");
    return 2;
  }
  const std::uint64_t limit = std::strtoull(argv[1], nullptr, 10);
  EventLog log("00");
  std::vector<Hash> roots;  // roots[m - 1]: the root when the log had m leaves
  for (std::uint64_t n = 1; n <= limit; ++n) {
    const std::string entry = "entry-" + std::to_string(n - 1);
    util::Bytes input{0x00};
    input.insert(input.end(), entry.begin(), entry.end());
    log.leaves.push_back(primitives::sha256(input));
    tree::incremental_update(log);
    log.leaf_index_by_hash[log.leaves.back()] = n - 1;

    const Hash root = tree::root(log);
    roots.push_back(root);
    std::printf("R %llu %s\n", (unsigned long long)n, util::hex_encode(root).c_str());
    for (std::uint64_t i = 0; i < n; ++i) {
      auto p = proof::prove_inclusion(log, i);
      if (!p) return 1;
      primitives::Sha256 h;
      for (const auto& step : p->path) {
        const std::uint8_t side = step.direction == proof::Direction::Left ? 'L' : 'R';
        h.update(util::ByteView(&side, 1)).update(step.sibling_hash);
      }
      const bool ok = proof::verify_inclusion(*p) && proof::verify_inclusion_at(*p, n, root);
      std::printf("I %llu %llu %s %d\n", (unsigned long long)n, (unsigned long long)i,
                  util::hex_encode(h.finish()).c_str(), ok ? 1 : 0);
    }
    for (std::uint64_t m = 1; m <= n; ++m) {
      auto path = proof::prove_consistency_path(log, m, n);
      if (!path) return 1;
      primitives::Sha256 h;
      for (const auto& x : *path) h.update(x);
      const bool ok = proof::verify_consistency_path(m, n, roots[m - 1], root, *path);
      std::printf("C %llu %llu %s %d\n", (unsigned long long)m, (unsigned long long)n,
                  util::hex_encode(h.finish()).c_str(), ok ? 1 : 0);
    }
  }
  return 0;
}
