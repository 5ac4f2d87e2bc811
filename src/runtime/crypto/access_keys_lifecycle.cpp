#include "runtime/crypto/access_keys_lifecycle.h"

#include <limits>

namespace qor::runtime::crypto::access_keys::lifecycle {

AccessKey restore_access_key(std::string_view context_id, std::string_view member_did, std::uint64_t epoch) {
  AccessKey key = protocol::crypto::access_keys::generate_access_key(context_id, member_did);
  key.epoch = epoch;
  return key;
}

tl::expected<RotatedKeys, AccessKeyError> rotate_all_access_keys(std::string_view context_id,
                                                                 const std::vector<std::string>& member_dids,
                                                                 std::uint64_t current_epoch) {
  if (current_epoch == std::numeric_limits<std::uint64_t>::max())
    return tl::unexpected(AccessKeyError{AccessKeyError::Kind::EpochOverflow, {}, 0});
  RotatedKeys out;
  out.epoch = current_epoch + 1;
  out.keys.reserve(member_dids.size());
  for (const auto& did : member_dids) out.keys.push_back(restore_access_key(context_id, did, out.epoch));
  return out;
}

}  // namespace qor::runtime::crypto::access_keys::lifecycle
