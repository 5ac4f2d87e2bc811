#pragma once
// Fresh per-member access keys when a context's content keys rotate.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "protocol/crypto/access_keys.h"

namespace qor::runtime::crypto::access_keys::lifecycle {

using protocol::crypto::access_keys::AccessKey;
using protocol::crypto::access_keys::AccessKeyError;

// A new random key for the member, at `epoch`.
AccessKey restore_access_key(std::string_view context_id, std::string_view member_did, std::uint64_t epoch);

struct RotatedKeys {
  std::vector<AccessKey> keys;  // one per member, in the order given
  std::uint64_t epoch = 0;
};

// Every member gets a fresh key at current_epoch + 1; refuses at the last epoch.
tl::expected<RotatedKeys, AccessKeyError> rotate_all_access_keys(std::string_view context_id,
                                                                 const std::vector<std::string>& member_dids,
                                                                 std::uint64_t current_epoch);

}  // namespace qor::runtime::crypto::access_keys::lifecycle
