// HPKE opening of arbitrary (enc, aad, ciphertext) triples under a fixed
// receiver key: authentication fails cleanly, and whatever opens was sealed
// to that key.
#include "fuzz_support.h"
#include "hpke/hpke.h"
#include "protocol/crypto/hpke.h"

namespace {

const hpke::KeyPair& receiver() {
  static const hpke::KeyPair kp = [] {
    auto k = hpke::derive_key_pair(util::Bytes(32, 0x33));
    if (!k) std::abort();
    return std::move(*k);
  }();
  return kp;
}

}  // namespace

// Input: enc (32 bytes), then aad and info as one-byte-length pieces, then the ciphertext.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::Cutter cut(data, size);
  auto enc = cut.take(32);
  auto aad = cut.piece();
  auto info = cut.piece();
  auto ct = cut.rest();
  const auto& kp = receiver();

  auto pt = hpke::open_base(enc, kp.private_key.view(), info, aad, ct);
  auto pt2 = qor::protocol::crypto::hpke::open(kp.private_key.view(), enc, info, aad, ct);
  fuzzing::check(pt.has_value() == pt2.has_value(), "the two HPKE layers disagree");
  if (pt) fuzzing::check(pt->size() + hpke::N_T == ct.size(), "opened plaintext has the wrong length");

  // One context opening several messages: the sequence advances on success only.
  if (auto ctx = hpke::setup_base_r(enc, kp.private_key.view(), info)) {
    auto first = ctx->open(aad, ct);
    fuzzing::check(ctx->sequence_number() == (first ? 1u : 0u), "sequence number moved on a failed open");
    (void)ctx->export_secret(aad, ct.size() % 300);
  }
  return 0;
}
