#include "runtime/lifecycle/services.h"

#include "runtime/executor/asio.h"

#include "bytes/hex.h"
#include "primitives/primitives.h"

namespace qor::runtime::lifecycle {

// ---------------------------------------------------------------- key packages

Result<KeyPackageOffer> BackendKeyPackageSource::reserve(std::string_view identity) {
  if (identity != provider_->local_did())
    return tl::unexpected(ContextError::permission_denied("no key packages for identity " + std::string(identity)));
  auto credential = provider_->make_credential();
  if (!credential) return tl::unexpected(ContextError::crypto(credential.error().to_string()));
  auto generated = provider_->mls_backend()->generate_key_package(*credential, provider_->wrapping_public_key());
  if (!generated) return tl::unexpected(ContextError::crypto("key package generation: " + generated.error().text()));
  KeyPackageOffer offer{util::hex_encode(primitives::random_bytes(16)), generated->key_package};
  std::lock_guard lk(mu_);
  reserved_.emplace(offer.reservation_id, Reserved{std::move(generated->key_package), std::move(generated->signer_state)});
  return offer;
}

Result<qor::mls::group::QorMlsGroup> BackendKeyPackageSource::confirm(std::string_view identity,
                                                                      std::string_view reservation_id,
                                                                      util::ByteView welcome) {
  if (identity != provider_->local_did())
    return tl::unexpected(ContextError::permission_denied("no key packages for identity " + std::string(identity)));
  Reserved taken;
  {
    std::lock_guard lk(mu_);
    auto it = reserved_.find(reservation_id);
    if (it == reserved_.end())
      return tl::unexpected(ContextError::key_package_consumed("no open reservation " + std::string(reservation_id)));
    taken = std::move(it->second);
    reserved_.erase(it);
  }
  // The backend records the init key as used before it answers, so the same
  // key package never joins twice, even when the join fails later on.
  auto joined = provider_->mls_backend()->join_from_welcome(welcome, std::move(taken.signer_state), taken.key_package);
  if (!joined) return tl::unexpected(ContextError::crypto("joining from the Welcome: " + joined.error().text()));
  return std::move(*joined);
}

boost::asio::awaitable<Result<qor::mls::group::QorMlsGroup>> KeyPackageSource::confirm_async(
    executor::Runtime& rt, std::string identity, std::string reservation_id, util::Bytes welcome) {
  using Joined = std::shared_ptr<Result<qor::mls::group::QorMlsGroup>>;
  auto confirm = [this, identity = std::move(identity), reservation_id = std::move(reservation_id),
                  welcome = std::move(welcome)]() -> Joined {
    return std::make_shared<Result<qor::mls::group::QorMlsGroup>>(
        this->confirm(identity, reservation_id, util::ByteView(welcome)));
  };
  auto confirming = executor::run_blocking(rt, std::move(confirm));
  Joined joined = co_await std::move(confirming);
  co_return std::move(*joined);
}

// ---------------------------------------------------------------- identities

void Identities::add(LocalIdentity identity) {
  auto shared = std::make_shared<const LocalIdentity>(std::move(identity));
  std::lock_guard lk(mu_);
  by_did_.insert_or_assign(shared->did, std::move(shared));
}

std::shared_ptr<const LocalIdentity> Identities::find(std::string_view did) const {
  std::lock_guard lk(mu_);
  auto it = by_did_.find(did);
  return it == by_did_.end() ? nullptr : it->second;
}

std::shared_ptr<crypto::mls::provider::MlsCryptoProvider> Identities::provider_of(std::string_view did) const {
  auto id = find(did);
  return id ? id->mls : nullptr;
}

tl::expected<util::SecretBytes, ContextError> Identities::export_crypto_state(const ContextId& id) {
  std::vector<std::shared_ptr<const LocalIdentity>> all;
  {
    std::lock_guard lk(mu_);
    for (const auto& [_, i] : by_did_) all.push_back(i);
  }
  for (const auto& i : all)
    if (i->mls && i->mls->has_group(id)) return i->mls->export_crypto_state(id);
  return util::SecretBytes{};
}

// ---------------------------------------------------------------- blobs

Result<void> InMemoryBlobHub::store(const RoutingId& routing_id, util::Bytes blob, std::uint32_t) {
  std::lock_guard lk(mu_);
  if (fail_stores_) return tl::unexpected(ContextError::transport("relay store refused"));
  blobs_[routing_id].push_back(std::move(blob));
  return {};
}

std::vector<util::Bytes> InMemoryBlobHub::fetch(const RoutingId& routing_id) {
  std::lock_guard lk(mu_);
  auto it = blobs_.find(routing_id);
  return it == blobs_.end() ? std::vector<util::Bytes>{} : it->second;
}

Result<void> InMemoryBlobHub::deliver(const std::string& context_id, const ContextBlob& blob, std::uint32_t) {
  std::lock_guard lk(mu_);
  if (fail_deliveries_) return tl::unexpected(ContextError::transport("relay unreachable"));
  contexts_[context_id].push_back(blob);
  return {};
}

std::vector<ContextBlob> InMemoryBlobHub::delivered(const std::string& context_id) const {
  std::lock_guard lk(mu_);
  auto it = contexts_.find(context_id);
  return it == contexts_.end() ? std::vector<ContextBlob>{} : it->second;
}

void InMemoryBlobHub::fail_stores(bool on) {
  std::lock_guard lk(mu_);
  fail_stores_ = on;
}

void InMemoryBlobHub::fail_deliveries(bool on) {
  std::lock_guard lk(mu_);
  fail_deliveries_ = on;
}

}  // namespace qor::runtime::lifecycle
