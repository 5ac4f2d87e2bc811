#pragma once
// JSON forms of a rule list: the plain text the Python side keeps and reads
// back, and the canonical bytes that enter hashes and signatures.
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "protocol/consequence/rule.h"

namespace qor::protocol::trust::consequence {

// A JSON array of rules, the whole text (whitespace may follow). The error
// names the failure and ends with " at line L column C".
tl::expected<std::vector<ConsequenceRule>, std::string> rules_from_json(std::string_view text);
// Plain JSON of a rule list: compact, members in declared order.
tl::expected<std::string, std::string> rules_to_json(const std::vector<ConsequenceRule>& rules);
// Canonical JSON (sorted members; numbers as doubles, so values above 2^53
// are rounded).
tl::expected<util::Bytes, std::string> rules_to_canonical_json(const std::vector<ConsequenceRule>& rules);

}  // namespace qor::protocol::trust::consequence
