#pragma once
// What the lifecycle roads need around them, each behind a narrow interface:
// the identities this instance holds (with their MLS provider, key custody
// and key packages), the relay storage of sealed invitations, and the
// channel that carries a context's handshake and key-distribution blobs.
// Blobs are handed over, never sent from here: the transport lives above.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "bytes/secret_bytes.h"
#include "platform/key_custody.h"
#include "protocol/context/context_error.h"
#include "runtime/context/persistence/assembly.h"
#include "runtime/crypto/mls/provider.h"

namespace qor::runtime::executor {
class Runtime;
}

namespace qor::runtime::lifecycle {

using protocol::context::ContextError;
using ContextId = std::array<std::uint8_t, 32>;
template <class T>
using Result = tl::expected<T, ContextError>;

// ---------------------------------------------------------------- key packages

// One key package handed out for a join, under the reservation that will
// later take it back with the Welcome.
struct KeyPackageOffer {
  std::string reservation_id;
  util::Bytes key_package;  // TLS-serialised MLS KeyPackage
};

// The key packages of the identities of this instance. A key package serves
// exactly one join: confirm consumes it, and a consumed one is refused.
class KeyPackageSource {
 public:
  virtual ~KeyPackageSource() = default;
  virtual Result<KeyPackageOffer> reserve(std::string_view identity) = 0;
  // Joins the group of `welcome` with the reserved key package and consumes it.
  virtual Result<qor::mls::group::QorMlsGroup> confirm(std::string_view identity, std::string_view reservation_id,
                                                       util::ByteView welcome) = 0;
  // The same for a caller on the runtime: by default `confirm` on its
  // blocking pool; a source whose work is asynchronous already answers here.
  virtual boost::asio::awaitable<Result<qor::mls::group::QorMlsGroup>> confirm_async(executor::Runtime& rt,
                                                                                   std::string identity,
                                                                                   std::string reservation_id,
                                                                                   util::Bytes welcome);
};

// Key packages made on demand over each identity's MLS backend and held in
// memory until confirmed (a restart forgets open reservations; the backend's
// consumed-init-key record still refuses a second join with the same one).
class BackendKeyPackageSource final : public KeyPackageSource {
 public:
  explicit BackendKeyPackageSource(std::shared_ptr<crypto::mls::provider::MlsCryptoProvider> provider)
      : provider_(std::move(provider)) {}
  Result<KeyPackageOffer> reserve(std::string_view identity) override;
  Result<qor::mls::group::QorMlsGroup> confirm(std::string_view identity, std::string_view reservation_id,
                                               util::ByteView welcome) override;

 private:
  struct Reserved {
    util::Bytes key_package;
    util::SecretBytes signer_state;
  };
  std::shared_ptr<crypto::mls::provider::MlsCryptoProvider> provider_;
  std::mutex mu_;
  std::map<std::string, Reserved, std::less<>> reserved_;
};

// ---------------------------------------------------------------- identities

// One identity this instance holds. Its private keys stay in custody.
struct LocalIdentity {
  std::string did;
  std::shared_ptr<crypto::mls::provider::MlsCryptoProvider> mls;
  std::shared_ptr<platform::KeyCustody> custody;
  platform::KeyHandle active_key;  // the DID's #active Ed25519 key
  std::shared_ptr<KeyPackageSource> key_packages;
};

// The identities of this instance, and the MLS export of a context for the
// persistence of its snapshot: one instance holds a context as one identity,
// so the provider holding its group answers.
class Identities final : public context::persistence::MlsStateExporter {
 public:
  void add(LocalIdentity identity);
  std::shared_ptr<const LocalIdentity> find(std::string_view did) const;
  std::shared_ptr<crypto::mls::provider::MlsCryptoProvider> provider_of(std::string_view did) const;

  tl::expected<util::SecretBytes, ContextError> export_crypto_state(const ContextId& id) override;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<const LocalIdentity>, std::less<>> by_did_;
};

// ---------------------------------------------------------------- blobs

using RoutingId = std::array<std::uint8_t, 32>;

// The relay storage of sealed invitations, under the invitee's invitation
// routing id, for `ttl_secs`.
class BlobSink {
 public:
  virtual ~BlobSink() = default;
  virtual Result<void> store(const RoutingId& routing_id, util::Bytes blob, std::uint32_t ttl_secs) = 0;
};
class BlobSource {
 public:
  virtual ~BlobSource() = default;
  virtual std::vector<util::Bytes> fetch(const RoutingId& routing_id) = 0;
};

// Handshake and key-distribution blobs of one context, addressed to the
// context (every member reads them).
struct ContextBlob {
  enum class Kind { Commit, SenderKey };
  Kind kind = Kind::Commit;
  std::string recipient;  // the member a key distribution is for; empty for a commit
  util::Bytes bytes;
};
class ContextBlobSink {
 public:
  virtual ~ContextBlobSink() = default;
  virtual Result<void> deliver(const std::string& context_id, const ContextBlob& blob, std::uint32_t ttl_secs) = 0;
};

// A relay stand-in for tests and single-process use: blobs kept in memory
// by routing id and by context, with failures that can be switched on.
class InMemoryBlobHub final : public BlobSink, public BlobSource, public ContextBlobSink {
 public:
  Result<void> store(const RoutingId& routing_id, util::Bytes blob, std::uint32_t ttl_secs) override;
  std::vector<util::Bytes> fetch(const RoutingId& routing_id) override;
  Result<void> deliver(const std::string& context_id, const ContextBlob& blob, std::uint32_t ttl_secs) override;

  std::vector<ContextBlob> delivered(const std::string& context_id) const;
  void fail_stores(bool on);
  void fail_deliveries(bool on);

 private:
  mutable std::mutex mu_;
  std::map<RoutingId, std::vector<util::Bytes>> blobs_;
  std::map<std::string, std::vector<ContextBlob>, std::less<>> contexts_;
  bool fail_stores_ = false;
  bool fail_deliveries_ = false;
};

}  // namespace qor::runtime::lifecycle
