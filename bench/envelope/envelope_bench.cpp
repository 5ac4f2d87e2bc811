// Seal and open of a 1 KiB message through the message layer without MLS:
// inner envelope signed and padded, sender-key layer, outer envelope. Each
// prints its floor beside it (floor_us: the primitives the message performs,
// timed in the same run; x_floor: message time over floor time), and the
// primitives are timed alone below.
#include <benchmark/benchmark.h>

#include "../message_floor.h"

#include "primitives/primitives.h"
#include "protocol/crypto/sender_keys.h"
#include "protocol/crypto/sender_keys_encrypt.h"
#include "protocol/envelope/inner.h"
#include "protocol/envelope/outer.h"
#include "protocol/envelope/padding.h"

namespace {

using namespace qor::protocol::envelope;
namespace sk = qor::protocol::crypto::sender_keys;

struct Fixture {
  primitives::Ed25519KeyPair id = primitives::ed25519_generate();
  sk::SenderKey key = sk::SenderKey::generate();
  util::Bytes payload = primitives::random_bytes(1024);
  std::string ctx = std::string(64, 'a');
  std::string did = "did:dht:z" + std::string(52, 'y');
  util::Bytes routing_id = primitives::random_bytes(32);
  std::uint64_t seq = 0;

  inner::Signer signer() const {
    return [this](util::ByteView d) -> tl::expected<std::array<std::uint8_t, 64>, std::string> {
      auto s = primitives::ed25519_sign(id.secret.view(), d);
      std::array<std::uint8_t, 64> out{};
      std::copy(s->begin(), s->end(), out.begin());
      return out;
    };
  }

  util::Bytes seal() {
    ++seq;
    inner::InnerEnvelopeParams p{std::nullopt, ctx, did, payload, 0, 0, seq, 1'700'000'000'000, 0x0100,
                                 qor::did::SigningKeyId::Active, inner::MessageType::Content};
    auto env = inner::sign_inner_envelope(p, signer());
    auto bytes = inner::to_bytes(*env);
    auto body = sk::encrypt::encrypt_sender_layer(key.view(), *bytes, util::as_bytes(ctx), util::as_bytes(did), 1, seq);
    auto layer = sk::encrypt::build_sender_header(1, seq, *body);
    auto outer = outer::create_outer_envelope(routing_id, std::nullopt, 3600, std::move(layer));
    return *outer->to_bytes();
  }

  bool open(util::ByteView wire) const {
    auto outer = outer::OuterEnvelope::from_bytes(wire);
    auto hdr = sk::encrypt::parse_sender_header(outer->encrypted_blob);
    auto pt = sk::encrypt::decrypt_sender_layer(key.view(), hdr->body, util::as_bytes(ctx), util::as_bytes(did),
                                                hdr->epoch, hdr->sequence);
    auto env = inner::from_bytes(*pt);
    if (!*inner::verify_inner_signature(*env, id.public_key)) return false;
    auto payload = padding::strip_padding(env->payload);
    return util::equal_constant_time(primitives::sha256(*payload), env->payload_hash);
  }
};

// The primitives of one message, with the sizes the message layer gives them:
// the payload's hash, the provenance hash (of one byte), the hash of the
// canonical preimage the signature covers, and AES-256-GCM over the encoded
// inner envelope under a fresh random nonce.
struct MessageFloor {
  Fixture& f;
  util::Bytes digest = primitives::random_bytes(32);
  util::Bytes signature;
  util::Bytes preimage = primitives::random_bytes(PREIMAGE_BYTES);
  util::Bytes provenance = util::Bytes{0x00};
  util::Bytes aead_key = primitives::random_bytes(32);
  util::Bytes aad = primitives::random_bytes(AAD_BYTES);
  util::Bytes inner;   // as long as the encoded inner envelope
  util::Bytes sealed;  // that, sealed
  util::Bytes nonce = primitives::random_bytes(12);
  // The canonical preimage holds the envelope's fields and two hashes; the
  // sender-key AAD the context id, the sender DID and two numbers.
  static constexpr std::size_t PREIMAGE_BYTES = 256;
  static constexpr std::size_t AAD_BYTES = 140;

  explicit MessageFloor(Fixture& fx) : f(fx) {
    signature = *primitives::ed25519_sign(f.id.secret.view(), digest);
    // The sender-key body is nonce, ciphertext, tag: the inner envelope is what remains.
    auto wire = f.seal();
    auto outer = outer::OuterEnvelope::from_bytes(wire);
    auto hdr = sk::encrypt::parse_sender_header(outer->encrypted_blob);
    inner = primitives::random_bytes(hdr->body.size() - 12 - 16);
    sealed = *primitives::aes_gcm_seal(aead_key, nonce, aad, inner);
  }
  void seal() const {
    benchmark::DoNotOptimize(primitives::sha256(f.payload));
    benchmark::DoNotOptimize(primitives::sha256(provenance));
    benchmark::DoNotOptimize(primitives::sha256(preimage));
    benchmark::DoNotOptimize(primitives::ed25519_sign(f.id.secret.view(), digest));
    auto fresh = primitives::random_bytes(12);
    benchmark::DoNotOptimize(primitives::aes_gcm_seal(aead_key, fresh, aad, inner));
  }
  void open() const {
    benchmark::DoNotOptimize(primitives::aes_gcm_open(aead_key, nonce, aad, sealed));
    benchmark::DoNotOptimize(primitives::sha256(provenance));
    benchmark::DoNotOptimize(primitives::sha256(preimage));
    benchmark::DoNotOptimize(primitives::ed25519_verify(f.id.public_key, digest, signature));
    benchmark::DoNotOptimize(primitives::sha256(f.payload));
  }
};

void BM_Seal1KiB(benchmark::State& state) {
  Fixture f;
  MessageFloor floor(f);
  message_floor::run_against_floor(
      state, [&] { benchmark::DoNotOptimize(f.seal()); }, [&] { floor.seal(); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_Seal1KiB);

void BM_Open1KiB(benchmark::State& state) {
  Fixture f;
  MessageFloor floor(f);
  auto wire = f.seal();
  bool failed = false;
  message_floor::run_against_floor(
      state,
      [&] {
        bool ok = f.open(wire);
        failed = failed || !ok;
        benchmark::DoNotOptimize(ok);
      },
      [&] { floor.open(); });
  if (failed) state.SkipWithError("open failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
  state.counters["wire_bytes"] = static_cast<double>(wire.size());
}
BENCHMARK(BM_Open1KiB);

// The primitives of one seal: an Ed25519 signature, SHA-256 of the payload and
// of the canonical preimage, AES-256-GCM over the encoded inner envelope
// (4 KiB bucket plus its fields); one open swaps the signature for a check.
void BM_Ed25519Sign(benchmark::State& state) {
  Fixture f;
  auto digest = primitives::random_bytes(32);
  for (auto _ : state) benchmark::DoNotOptimize(primitives::ed25519_sign(f.id.secret.view(), digest));
}
BENCHMARK(BM_Ed25519Sign);

void BM_Ed25519Verify(benchmark::State& state) {
  Fixture f;
  auto digest = primitives::random_bytes(32);
  auto sig = *primitives::ed25519_sign(f.id.secret.view(), digest);
  for (auto _ : state) benchmark::DoNotOptimize(primitives::ed25519_verify(f.id.public_key, digest, sig));
}
BENCHMARK(BM_Ed25519Verify);

void BM_AesGcm256Seal(benchmark::State& state) {
  auto key = primitives::random_bytes(32), nonce = primitives::random_bytes(12);
  auto data = primitives::random_bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(primitives::aes_gcm_seal(key, nonce, {}, data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AesGcm256Seal)->Arg(4400);

void BM_Sha256(benchmark::State& state) {
  auto data = primitives::random_bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(primitives::sha256(data));
}
BENCHMARK(BM_Sha256)->Arg(1024)->Arg(200);

}  // namespace
