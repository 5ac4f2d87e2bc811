#include "dht/bep44.h"

#include <string>

#include "crypto/signature.h"

namespace qor::dht {

std::string DhtError::to_string() const {
  switch (kind) {
    case Kind::Publish:
      return "DHT publish failed: " + message;
    case Kind::Resolve:
      return "DHT resolve failed: " + message;
    case Kind::SignatureVerification:
      break;
  }
  return "BEP44 signature verification failed: " + message;
}

util::Bytes bep44_signable(util::ByteView value, std::uint64_t seq) {
  std::string head = "3:seqi" + std::to_string(seq) + "e1:v" + std::to_string(value.size()) + ":";
  util::Bytes out(head.begin(), head.end());
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

tl::expected<void, DhtError> verify_bep44_signature(const ItemKey& public_key, const ItemSignature& signature,
                                                   util::ByteView value, std::uint64_t seq) {
  auto message = bep44_signable(value, seq);
  auto ok = crypto::verify_ed25519_signature(public_key, message, signature);
  // The check's texts already name the failing step: "invalid public key: ..."
  // or "signature verification failed: ...".
  if (!ok) return tl::unexpected(DhtError::signature(ok.error()));
  return {};
}

}  // namespace qor::dht
