#pragma once
#include <cstdint>
#include <ostream>
#include <string_view>

namespace qor::platform {

// Which algorithm a held key serves.
enum class KeyType : std::uint8_t { Ed25519 = 0, X25519 = 1 };

inline std::string_view key_type_name(KeyType t) { return t == KeyType::Ed25519 ? "Ed25519" : "X25519"; }
inline std::ostream& operator<<(std::ostream& os, KeyType t) { return os << key_type_name(t); }

}  // namespace qor::platform
