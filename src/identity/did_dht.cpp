#include "identity/did_dht.h"

#include <string>

#include "bytes/hex.h"
#include "common/log.h"
#include "did/did.h"
#include "bytes/utf8.h"
#include "primitives/primitives.h"

namespace qor::identity {

namespace did_dht_cpp {
constexpr std::string_view TARGET = "qor_identity::dht";
}  // namespace did_dht_cpp

IdentityResult<dht::ItemKey> extract_public_key(std::string_view did) {
  if (did.size() <= 8 || did.substr(0, 8) != did::DID_DHT_PREFIX || did[8] != 'z') {
    return identity_error(IdentityError::Kind::InvalidDid, "expected 'did:dht:z...' prefix, got: " + std::string(did));
  }
  auto key = did::extract_public_key_from_did(did);
  if (!key) return identity_error(IdentityError::Kind::InvalidDid, key.error());
  return *key;
}

IdentityResult<void> verify_self_certification(std::string_view did, const did::DidDocument& document) {
  auto key = extract_public_key(did);
  if (!key) return tl::unexpected(key.error());
  const auto* method = document.verification_method_by_fragment("0");
  if (!method) {
    return identity_error(IdentityError::Kind::SelfCertification, "no #0 verification method in document");
  }
  auto decoded = did::decode_multibase_key(method->public_key_multibase);
  if (!decoded) return tl::unexpected(IdentityError::from(decoded.error()));
  if (*decoded != *key) {
    return identity_error(IdentityError::Kind::SelfCertification,
                          "identity key in document does not match DID suffix for " + std::string(did));
  }
  return {};
}

IdentityResult<did::DidDocument> verify_and_deserialize(std::string_view did, const dht::ItemKey& key,
                                                        util::ByteView value, const dht::ItemSignature& signature,
                                                        std::uint64_t seq) {
  if (auto ok = dht::verify_bep44_signature(key, signature, value, seq); !ok) {
    return tl::unexpected(IdentityError::from(ok.error()));
  }
  std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
  if (auto problem = util::check_utf8(text)) {
    return identity_error(IdentityError::Kind::Deserialization, "invalid UTF-8: " + problem->text());
  }
  auto document = did::DidDocument::from_json(text);
  if (!document) return identity_error(IdentityError::Kind::Deserialization, document.error().detail);
  if (auto ok = verify_self_certification(did, *document); !ok) return tl::unexpected(ok.error());
  return std::move(*document);
}

DidDht::DidDht() : DidDht(std::make_shared<dht::InMemoryDhtClient>(), std::make_shared<DidCache>()) {}

DidDht::DidDht(std::shared_ptr<dht::DhtClient> client, std::shared_ptr<DidCache> cache,
               std::optional<DhtSignFn> sign_fn)
    : client_(std::move(client)), cache_(std::move(cache)), sign_fn_(std::move(sign_fn)) {}

DidDht DidDht::with_client_and_signer(std::shared_ptr<dht::DhtClient> client, DhtSignFn sign_fn) {
  return DidDht(std::move(client), std::make_shared<DidCache>(), std::move(sign_fn));
}

DhtSignFn DidDht::make_sign_fn(std::shared_ptr<platform::KeyCustody> custody) {
  return [custody = std::move(custody)](platform::KeyHandle handle,
                                        util::ByteView bytes) -> IdentityResult<util::Bytes> {
    auto sig = custody->sign(handle, bytes);
    if (!sig) return tl::unexpected(IdentityError::platform(sig.error()));
    return util::Bytes(sig->begin(), sig->end());
  };
}

IdentityResult<CreatedIdentity> DidDht::create(platform::KeyCustody& custody,
                                               platform::PreRotationCustody& pre_rotation) {
  return create_impl(custody, pre_rotation, false);
}

IdentityResult<CreatedIdentity> DidDht::create_with_agent_key(platform::KeyCustody& custody,
                                                              platform::PreRotationCustody& pre_rotation) {
  return create_impl(custody, pre_rotation, true);
}

IdentityResult<CreatedIdentity> DidDht::create_impl(platform::KeyCustody& custody,
                                                    platform::PreRotationCustody& pre_rotation, bool with_agent) {
  auto fail = [](const platform::PlatformError& e) { return tl::unexpected(IdentityError::platform(e)); };
  auto identity_key = custody.generate_keypair(platform::KeyType::Ed25519);
  if (!identity_key) return fail(identity_key.error());
  auto active_key = custody.generate_keypair(platform::KeyType::Ed25519);
  if (!active_key) return fail(active_key.error());
  auto seed = custody.generate_ephemeral_ed25519_seed();
  if (!seed) return fail(seed.error());
  std::optional<platform::KeyHandle> agent_key;
  if (with_agent) {
    auto a = custody.generate_keypair(platform::KeyType::Ed25519);
    if (!a) return fail(a.error());
    agent_key = *a;
  }
  auto identity_public = custody.public_key(*identity_key);
  if (!identity_public) return fail(identity_public.error());
  auto active_public = custody.public_key(*active_key);
  if (!active_public) return fail(active_public.error());
  std::optional<platform::PublicKey> agent_public;
  if (agent_key) {
    auto p = custody.public_key(*agent_key);
    if (!p) return fail(p.error());
    agent_public = *p;
  }
  auto did_text = did::did_from_ed25519_public_key(*identity_public).as_str();

  auto pair = primitives::ed25519_from_seed(seed->view());
  if (!pair) return fail(platform::PlatformError::custody("pre-rotation seed is not an Ed25519 seed"));
  platform::PublicKey pre_rotation_public{};
  std::copy_n(pair->public_key.begin(), 32, pre_rotation_public.begin());
  auto commitment = primitives::sha256(pre_rotation_public);
  auto handle = pre_rotation.store_committed_pre_rotation_key(std::move(*seed), pre_rotation_public);
  if (!handle) return tl::unexpected(IdentityError::pre_rotation(handle.error()));

  auto document = agent_public ? did::DidDocument::create_with_agent_key(did_text, *identity_public, *active_public,
                                                                          commitment, util::ByteView(*agent_public))
                               : did::DidDocument::create(did_text, *identity_public, *active_public, commitment);
  QorIdentity identity{*identity_key, *active_key, agent_key, commitment, did_text};
  return CreatedIdentity{std::move(identity), std::move(document), *handle};
}

IdentityResult<SignedDidRecord> sign_document(const DhtSignFn& sign, const QorIdentity& identity,
                                              const did::DidDocument& document, std::uint64_t seq) {
  auto json = document.to_json();
  util::Bytes value(json.begin(), json.end());
  auto signature = sign(identity.identity_key, dht::bep44_signable(value, seq));
  if (!signature) return tl::unexpected(signature.error());
  if (signature->size() != 64) {
    return identity_error(IdentityError::Kind::DhtPublish,
                          "expected 64-byte signature, got " + std::to_string(signature->size()) + " bytes");
  }
  SignedDidRecord record{std::move(value), {}, seq};
  std::copy_n(signature->begin(), 64, record.signature.begin());
  return record;
}

IdentityResult<SignedDidRecord> DidDht::publish_document(const QorIdentity& identity,
                                                         const did::DidDocument& document) {
  if (!sign_fn_) {
    return identity_error(IdentityError::Kind::DhtPublish,
                          "no signing function configured; use DidDht::with_client_and_signer");
  }
  std::uint64_t seq = sequence_.fetch_add(1) + 1;
  auto record = sign_document(*sign_fn_, identity, document, seq);
  if (!record) return record;
  auto key = extract_public_key(identity.did);
  if (!key) return tl::unexpected(key.error());
  if (auto ok = client_->publish(*key, record->value, record->signature, seq); !ok) {
    return tl::unexpected(IdentityError::from(ok.error()));
  }
  if (sequence_store_) {
    if (auto ok = sequence_store_->save(identity.did, seq); !ok) return tl::unexpected(ok.error());
  }
  return record;
}

IdentityResult<void> DidDht::initialize_sequence(const std::string& did) {
  std::uint64_t local = 0;
  if (sequence_store_) {
    auto stored = sequence_store_->load(did);
    if (!stored) return tl::unexpected(stored.error());
    local = stored->value_or(0);
  }
  auto key = extract_public_key(did);
  if (!key) return tl::unexpected(key.error());
  auto item = client_->resolve(*key);
  if (!item) {
    log::emit(log::Level::Warn, did_dht_cpp::TARGET, "DHT query failed during sequence initialization, using local value",
              {{"did", did}, {"error", item.error().to_string()}});
  } else if (*item) {
    local = std::max(local, (*item)->seq);
  }
  if (local != 0) sequence_.store(local);
  return {};
}

IdentityResult<did::DidDocument> DidDht::resolve(const std::string& did) {
  if (auto cached = cache_->get(did)) return std::move(cached->first);
  auto key = extract_public_key(did);
  if (!key) return tl::unexpected(key.error());
  auto item = client_->resolve(*key);
  if (!item) return tl::unexpected(IdentityError::from(item.error()));
  if (!*item) return identity_error(IdentityError::Kind::NotFound, did);
  const auto& record = **item;
  auto document = verify_and_deserialize(did, *key, record.value, record.signature, record.seq);
  if (!document) return document;
  // An older record than one already accepted is a rollback, also once the
  // cached document has expired or been dropped.
  if (auto floor = cache_->peek_sequence(did); floor && record.seq < *floor) {
    return tl::unexpected(IdentityError::stale_sequence(record.seq, *floor));
  }
  if (hook_) {
    if (auto ok = hook_(did, *document); !ok) {
      log::emit(log::Level::Warn, did_dht_cpp::TARGET, "post-resolve hook failed (TOFU key tracking may be unavailable)",
                {{"did", did}, {"error", ok.error().to_string()}});
    }
  }
  cache_->insert(did, *document, record.seq);
  return document;
}

IdentityResult<std::optional<did::PreRotationProof>> DidDht::build_pre_rotation_proof_from_bytes(
    const did::DidDocument& document, const dht::ItemKey& revealed_key) {
  const auto* service = document.pre_rotation_service();
  if (!service) return std::optional<did::PreRotationProof>{};
  const auto& endpoint = service->service_endpoint;
  if (endpoint.size() < 7 || endpoint.compare(0, 7, "sha256:") != 0) return std::optional<did::PreRotationProof>{};
  auto decoded = util::hex_decode(std::string_view(endpoint).substr(7));
  if (!decoded) {
    return identity_error(IdentityError::Kind::KeyRotation, "failed to decode pre-rotation commitment: " + decoded.error());
  }
  if (decoded->size() != 32) {
    return identity_error(IdentityError::Kind::KeyRotation,
                          "pre-rotation commitment must be 32 bytes, got " + std::to_string(decoded->size()));
  }
  did::PreRotationProof proof;
  std::copy_n(decoded->begin(), 32, proof.commitment.begin());
  proof.revealed_key = revealed_key;
  return std::optional<did::PreRotationProof>{proof};
}

}  // namespace qor::identity
