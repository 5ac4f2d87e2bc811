#include "platform/pseudonym.h"

#include <algorithm>
#include <cstring>

#include "bytes/cursor.h"
#include "primitives/primitives.h"

namespace qor::platform {

namespace {
constexpr std::string_view SALT = "lum-marigolds-harbor-w4";
constexpr std::string_view TAG = "qor-pseudonym";
constexpr std::string_view TAG_COUNTER = "qor-pseudonym-v2";
}  // namespace

PseudonymSigningKey derive_pseudonym_keypair(const util::SecretBytes& identity_seed, util::ByteView context_id,
                                             std::optional<std::uint64_t> counter) {
  util::SecretBytes prk = primitives::hkdf_extract(util::as_bytes(SALT), identity_seed.view());
  util::SecretBytes s = *primitives::hkdf_expand(prk.view(), {}, 32);
  util::ByteWriter msg;
  msg.raw(context_id);
  if (counter) {
    msg.u64(*counter).raw(TAG_COUNTER);
  } else {
    msg.raw(TAG);
  }
  util::Bytes mac = primitives::hmac_sha256(s.view(), msg.view());
  PseudonymSigningKey out{util::SecretBytes::take(mac), {}};
  auto kp = primitives::ed25519_from_seed(out.seed.view());
  std::copy(kp->public_key.begin(), kp->public_key.end(), out.public_key.begin());
  return out;
}

}  // namespace qor::platform
