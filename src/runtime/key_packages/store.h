#pragma once
// The key-package store of one local identity: a pool of MLS key packages
// ready to be reserved, the reservations of joins in progress, and the
// single-use consumption of a reserved package when its Welcome arrives.
//
// This is the store's state and its operations, run one at a time by the
// store's actor (actor.h) on the blocking pool; nothing here is safe for
// concurrent use. Everything that must outlive the process is in the
// key-value store (records.h), written in an order that start-up
// reconciliation relies on: a package that any durable record says was
// consumed is never served again, and the store prefers to forget a package
// over serving one twice. The MLS backend's consumed-init-key set is the
// second, independent anchor of single use.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "bytes/secret_bytes.h"
#include "clock/clock.h"
#include "mls/credential/credential.h"
#include "protocol/context/context_error.h"
#include "runtime/crypto/mls/backend.h"
#include "runtime/crypto/mls/storage_adapter.h"
#include "runtime/key_packages/records.h"

namespace qor::runtime::key_packages {

using protocol::context::ContextError;
using qor::mls::group::QorMlsGroup;
using qor::mls::group::WrappingKey;

template <class T>
using Result = tl::expected<T, ContextError>;

inline constexpr std::size_t POOL_TARGET = 10;
inline constexpr std::size_t LOW_WATER = 4;
inline constexpr std::uint64_t RESERVATION_TTL_MS = 600'000;
inline constexpr std::size_t MAX_RESERVATIONS = 128;
inline constexpr std::string_view LOG_TARGET = "qor_runtime::context::supervisor::key_package_actor";
inline constexpr std::string_view ACTOR_KIND = "key_package_store";

// Where pooled key packages are published for inviters to fetch.
class KeyPackagePublisher {
 public:
  virtual ~KeyPackagePublisher() = default;
  virtual Result<void> publish_key_package(std::string_view identity, util::ByteView key_package) = 0;
};

struct KeyPackageStoreDeps {
  std::shared_ptr<crypto::mls::backend::MlsBackend> backend;
  std::shared_ptr<crypto::mls::storage_adapter::MlsStorageAdapter> storage;
  std::shared_ptr<KeyPackagePublisher> transport;
  std::shared_ptr<const clock::Clock> clock;
  std::optional<WrappingKey> wrapping_key;
};

struct PooledKeyPackage {
  KpRef kp_ref;
  util::Bytes public_bytes;
  util::SecretBytes signer_state;
};

struct ReservedKeyPackage {
  KpRef kp_ref;
  util::Bytes public_bytes;
  util::SecretBytes signer_state;
  std::uint64_t reserved_at_ms = 0;
};

// What a reservation hands to the caller: its id and the public key package.
struct Reservation {
  ReservationId id;
  util::Bytes key_package;
};

class KeyPackageStore {
 public:
  KeyPackageStore(std::string identity, KeyPackageStoreDeps deps);

  const std::string& identity() const { return identity_; }

  // Start-up: rebuilds the pool and the reservations from storage.
  Result<void> reconcile_from_storage();
  // Generates packages until pooled plus reserved reach 10; the number added.
  Result<std::size_t> replenish_to_min();
  // After a reserve or cancel: expires reservations older than 10 minutes,
  // then refills when the stock is 4 or less. Failures are logged.
  void maybe_replenish();
  void sweep_expired_reservations();

  Result<Reservation> reserve(const KpRef& kp_ref);
  Result<Reservation> reserve_first_pooled();
  // Joins with the reserved package and makes its consumption durable
  // before answering.
  Result<QorMlsGroup> confirm(const ReservationId& rid, util::ByteView welcome);
  // Burns the reserved package: it never returns to the pool.
  Result<void> cancel(const ReservationId& rid);
  Result<void> publish();
  std::vector<std::pair<KpRef, util::Bytes>> list_pooled() const;

  std::size_t pooled_count() const { return pool_.size(); }
  std::size_t reserved_count() const { return reserved_.size(); }
  bool has_reservation(std::string_view rid) const { return find_reserved(rid) != reserved_.end(); }
  bool has_credential() const { return credential_.has_value(); }

  // The journal writers; the best-effort forms log and carry on.
  Result<void> persist_index();
  void persist_index_best_effort(std::string_view phase);
  Result<void> persist_reservation_ids_retaining(const std::vector<ReservationId>& retain);
  void persist_reservation_ids_best_effort(std::string_view phase);
  void persist_reservation_ids_retaining_best_effort(std::string_view phase, const ReservationId& rid);
  void persist_reservation_ids_retaining_many_best_effort(std::string_view phase,
                                                          const std::vector<ReservationId>& retain);
  Result<void> delete_kp_record(const KpRef& kp_ref);

 private:
  using ReservedTable = std::vector<std::pair<ReservationId, ReservedKeyPackage>>;
  ReservedTable::iterator find_reserved(std::string_view rid);
  ReservedTable::const_iterator find_reserved(std::string_view rid) const;
  void rollback_reserve(const ReservationId& rid, const KpRef& kp_ref, util::Bytes public_bytes);
  void finalize_confirm_consume(const ReservationId& rid, const KpRef& kp_ref);
  std::size_t stock() const { return pool_.size() + reserved_.size(); }

  std::string identity_;
  KeyPackageStoreDeps deps_;
  std::optional<qor::mls::credential::QorCredential> credential_;
  std::vector<PooledKeyPackage> pool_;
  ReservedTable reserved_;  // in reservation order
  std::set<KpRef> published_;
};

}  // namespace qor::runtime::key_packages
