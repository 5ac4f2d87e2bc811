#include "platform/pseudonym.h"

#include <algorithm>
#include <cstring>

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
  util::Bytes msg(context_id.begin(), context_id.end());
  if (counter) {
    for (int i = 7; i >= 0; --i) msg.push_back(static_cast<std::uint8_t>(*counter >> (8 * i)));
    msg.insert(msg.end(), TAG_COUNTER.begin(), TAG_COUNTER.end());
  } else {
    msg.insert(msg.end(), TAG.begin(), TAG.end());
  }
  util::Bytes mac = primitives::hmac_sha256(s.view(), msg);
  PseudonymSigningKey out{util::SecretBytes::take(mac), {}};
  auto kp = primitives::ed25519_from_seed(out.seed.view());
  std::copy(kp->public_key.begin(), kp->public_key.end(), out.public_key.begin());
  return out;
}

}  // namespace qor::platform
