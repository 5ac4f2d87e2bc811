#pragma once
// The contract that every relay blob store fulfils, the record that crosses it,
// its one error type and the clock the stores read.
//
// Operations are blocking and safe to call from any number of threads at once;
// the relay runs them on its blocking pool, never on a runtime worker.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "bytes/bytes.h"

namespace qor::transport::native {

using Id32 = std::array<std::uint8_t, 32>;

struct StoredBlob {
  Id32 routing_id{};
  Id32 blob_id{};
  std::optional<Id32> recipient_hint;
  std::uint32_t blob_ttl = 0;
  std::uint64_t stored_at = 0;
  util::Bytes blob;

  bool operator==(const StoredBlob&) const = default;
};

class StorageError {
 public:
  // AlreadyStored: a live blob is held under the blob id; `store` changed nothing.
  enum class Kind { StorageFull, Internal, AlreadyStored };

  static StorageError storage_full() { return StorageError(Kind::StorageFull, {}); }
  static StorageError internal(std::string text) { return StorageError(Kind::Internal, std::move(text)); }
  static StorageError already_stored(const Id32& held_routing_id) {
    StorageError e(Kind::AlreadyStored, {});
    e.held_routing_id_ = held_routing_id;
    return e;
  }

  Kind kind() const { return kind_; }
  // The text carried by Internal (empty otherwise).
  const std::string& detail() const { return detail_; }
  // AlreadyStored: the routing id the held blob is listed under.
  const Id32& held_routing_id() const { return held_routing_id_; }
  // What callers show, log or send on.
  std::string to_string() const;

  bool operator==(const StorageError&) const = default;

 private:
  StorageError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
  Id32 held_routing_id_{};
};

template <class T>
using StorageResult = tl::expected<T, StorageError>;

inline tl::unexpected<StorageError> internal_error(std::string text) {
  return tl::unexpected(StorageError::internal(std::move(text)));
}

// Whole seconds since the Unix epoch; shared by the stores, callable from any thread.
using ClockFn = std::function<std::uint64_t()>;
using Clock = std::shared_ptr<const ClockFn>;

Clock system_clock();
Clock make_clock(ClockFn fn);

// stored_at + ttl, saturating at the largest 64-bit value.
constexpr std::uint64_t expiry_time(std::uint64_t stored_at, std::uint32_t ttl) {
  const std::uint64_t max = ~std::uint64_t{0};
  return stored_at > max - ttl ? max : stored_at + ttl;
}

class BlobStorage {
 public:
  virtual ~BlobStorage() = default;

  // Stores the blob under blob_id. A live blob already held under blob_id is
  // kept as it is (routing id, hint, lifetime, time and bytes): the call
  // changes nothing and fails with AlreadyStored, naming the held routing id,
  // so that nobody can move, shorten or re-own a blob by storing it again.
  // An expired blob still held is replaced whole.
  virtual StorageResult<StoredBlob> store(Id32 routing_id, Id32 blob_id, std::optional<Id32> recipient_hint,
                                          std::uint32_t blob_ttl, util::Bytes blob) = 0;
  // The blob when stored and live.
  virtual StorageResult<std::optional<StoredBlob>> get(const Id32& blob_id) = 0;
  // Live blobs of the routing id stored strictly after `since`, ascending stored_at, at most `limit`.
  // No store holds more than `limit` blobs' bytes while answering.
  virtual StorageResult<std::vector<StoredBlob>> query(const Id32& routing_id, std::optional<std::uint64_t> since,
                                                       std::uint32_t limit) = 0;
  // True when a blob was held (live or expired) and is now removed.
  virtual StorageResult<bool> delete_blob(const Id32& blob_id) = 0;
  // Removes every blob whose expiry is at or before now; returns how many.
  virtual StorageResult<std::uint64_t> purge_expired() = 0;

  // False when store, get and delete_blob never wait for I/O or a remote
  // peer (only for short in-process locks), so that a caller may run them on
  // its event threads instead of handing each one to a blocking pool.
  virtual bool blocks() const { return true; }
};

}  // namespace qor::transport::native
