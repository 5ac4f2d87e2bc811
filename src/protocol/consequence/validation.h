#pragma once
// Checks a context runs on every consequence rule before accepting it (on
// creation, restore and import): bounded, markup-free texts, a positive
// threshold, no member removal by automation, and access revocation only
// where the context's configuration allows it.
#include <cstddef>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "protocol/consequence/rule.h"

namespace qor::protocol::trust::consequence {

inline constexpr std::size_t MAX_CUSTOM_TRIGGER_KEY_BYTES = 256;
inline constexpr std::size_t MAX_ROLE_NAME_BYTES = 64;
inline constexpr std::size_t MAX_CAPABILITY_TEXT_BYTES = 256;
inline constexpr std::size_t MAX_REMOVAL_REASON_BYTES = 256;
inline constexpr std::size_t MAX_SUSPENDED_CAPABILITIES = 32;

// At most `max_bytes` bytes of UTF-8, none of them a control character
// (below U+0020, U+007F to U+009F) or one of < > & " '. Empty passes.
ValidationResult validate_consequence_string(std::string_view text, std::string_view field, std::size_t max_bytes);

// The checks of a whole rule are ConsequenceRule::validate and
// ConsequenceRule::validate_against_config (rule.h).

}  // namespace qor::protocol::trust::consequence
