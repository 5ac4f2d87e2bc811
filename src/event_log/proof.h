#pragma once
// Evidence drawn from a log: inclusion, absence and consistency proofs.
// Every operation reads the log without changing it.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <tl/expected.hpp>

#include "event_log/tree.h"

namespace qor::event_log::proof {

enum class Direction { Left, Right };

struct ProofStep {
  Hash sibling_hash{};
  // The side on which the sibling lies.
  Direction direction = Direction::Right;
  bool operator==(const ProofStep&) const = default;
};

struct InclusionProof {
  std::uint64_t leaf_index = 0;
  Hash leaf_hash{};
  Hash root{};
  // Lowest level first; levels where the node has no sibling add no step,
  // so this is exactly the RFC 9162 audit path.
  std::vector<ProofStep> path;
  bool operator==(const InclusionProof&) const = default;
};

struct AbsenceNeighbour {
  Hash leaf_hash{};
  std::uint64_t leaf_index = 0;
  InclusionProof inclusion;
};

struct AbsenceProof {
  Hash query_hash{};
  Hash root{};
  std::uint64_t leaf_count = 0;
  std::optional<AbsenceNeighbour> lower;
  std::optional<AbsenceNeighbour> upper;
};

// Carries every leaf of the later tree: both roots are recomputed from it.
struct ConsistencyProof {
  std::uint64_t old_size = 0;
  std::uint64_t new_size = 0;
  Hash old_root{};
  Hash new_root{};
  std::vector<Hash> leaves;
};

tl::expected<InclusionProof, EventLogError> prove_inclusion(const EventLog& log, std::uint64_t index);

// True when the path leads from the proof's leaf hash to the proof's own root.
// Index and tree size play no part; see verify_inclusion_at for that.
bool verify_inclusion(const InclusionProof& proof);

// The full check a relying party makes: the leaf sits at `proof.leaf_index`
// of a tree of `tree_size` leaves whose root is `trusted_root`. The path's
// length and every step's side must be exactly those the index and size
// give (RFC 9162 section 2.1.3.2), and the proof's root must be the trusted one.
bool verify_inclusion_at(const InclusionProof& proof, std::uint64_t tree_size, const Hash& trusted_root);

tl::expected<AbsenceProof, EventLogError> prove_absence(const EventLog& log, const Hash& query);

tl::expected<ConsistencyProof, EventLogError> prove_consistency(const EventLog& log, std::uint64_t old_size,
                                                                std::uint64_t new_size);

// Recomputes both roots from the carried leaves and compares them with the
// roots the verifier already trusts (and with those the proof states).
bool verify_consistency(const ConsistencyProof& proof, const Hash& trusted_old_root, const Hash& trusted_new_root);

// The RFC 6962 tree hash of exactly these leaves; none gives the empty root.
Hash compute_root_from_leaves(std::span<const Hash> leaves);

// Logarithmic consistency proof between two sizes of the log (RFC 9162
// section 2.1.4.1), for peers that hold only roots.
tl::expected<std::vector<Hash>, EventLogError> prove_consistency_path(const EventLog& log, std::uint64_t old_size,
                                                                      std::uint64_t new_size);
// RFC 9162 section 2.1.4.2; equal sizes need an empty path and equal roots.
bool verify_consistency_path(std::uint64_t old_size, std::uint64_t new_size, const Hash& old_root,
                             const Hash& new_root, std::span<const Hash> path);

}  // namespace qor::event_log::proof
