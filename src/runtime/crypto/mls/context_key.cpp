#include "runtime/crypto/mls/context_key.h"

#include <algorithm>

#include "bytes/hex.h"
#include "primitives/primitives.h"

namespace qor::runtime::crypto::mls {

std::string context_key(const ContextId& id) { return util::hex_encode(id); }

ContextId context_id_to_bytes(std::string_view context_id) {
  ContextId out{};
  const bool lower_hex = context_id.size() == 64 && std::all_of(context_id.begin(), context_id.end(), [](char c) {
                           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                         });
  if (lower_hex) {
    auto bytes = util::hex_decode(context_id);
    if (bytes && bytes->size() == 32) {
      std::copy(bytes->begin(), bytes->end(), out.begin());
      return out;
    }
  }
  auto digest = primitives::sha256(util::as_bytes(context_id));
  std::copy(digest.begin(), digest.end(), out.begin());
  return out;
}

}  // namespace qor::runtime::crypto::mls
