#include "runtime/key_packages/store.h"

#include <algorithm>
#include <map>

#include "common/log.h"

namespace qor::runtime::key_packages {

namespace {

using Kind = qor::mls::error::MlsError::Kind;

std::vector<log::Field> fields(const std::string& identity, std::vector<log::Field> more = {}) {
  std::vector<log::Field> out{{"actor_kind", ACTOR_KIND}, {"identity", identity}};
  for (auto& f : more) out.push_back(std::move(f));
  return out;
}

ContextError persistence(std::string_view what, const std::string& detail) {
  return ContextError::persistence(std::string(what) + ": " + detail);
}

bool valid_utf8(util::ByteView b) {
  std::size_t i = 0;
  while (i < b.size()) {
    const auto c = b[i];
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (n == 0 || i + n > b.size()) return false;
    std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
      if ((b[i + k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (b[i + k] & 0x3f);
    }
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10ffff ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += n;
  }
  return true;
}

}  // namespace

KeyPackageStore::KeyPackageStore(std::string identity, KeyPackageStoreDeps deps)
    : identity_(std::move(identity)), deps_(std::move(deps)) {
  auto cred = qor::mls::credential::QorCredential::create(identity_, std::nullopt, did::SigningKeyId::Active);
  if (cred) credential_ = std::move(*cred);
}

KeyPackageStore::ReservedTable::iterator KeyPackageStore::find_reserved(std::string_view rid) {
  return std::find_if(reserved_.begin(), reserved_.end(), [&](const auto& e) { return e.first == rid; });
}
KeyPackageStore::ReservedTable::const_iterator KeyPackageStore::find_reserved(std::string_view rid) const {
  return std::find_if(reserved_.begin(), reserved_.end(), [&](const auto& e) { return e.first == rid; });
}

// ---------------------------------------------------------------- journal

Result<void> KeyPackageStore::persist_index() {
  std::vector<std::string> refs;
  for (const auto& p : pool_) refs.push_back(p.kp_ref);
  for (const auto& [rid, r] : reserved_) refs.push_back(r.kp_ref);
  auto bytes = encode_string_list(refs);
  if (!bytes) return tl::unexpected(persistence("kp index encode", bytes.error().message));
  if (auto ok = deps_.storage->store(index_key(identity_), *bytes); !ok)
    return tl::unexpected(persistence("kp index store", ok.error().to_string()));
  return {};
}

void KeyPackageStore::persist_index_best_effort(std::string_view phase) {
  if (auto ok = persist_index(); !ok)
    log::warn(LOG_TARGET, "index persist failed (KP records still durable)",
              fields(identity_, {{"phase", phase}, {"error", ok.error().to_string()}}));
}

Result<void> KeyPackageStore::persist_reservation_ids_retaining(const std::vector<ReservationId>& retain) {
  std::vector<std::string> ids;
  for (const auto& [rid, r] : reserved_) ids.push_back(rid);
  for (const auto& rid : retain)
    if (std::find(ids.begin(), ids.end(), rid) == ids.end()) ids.push_back(rid);
  auto bytes = encode_string_list(ids);
  if (!bytes) return tl::unexpected(persistence("reservation-ids encode", bytes.error().message));
  if (auto ok = deps_.storage->store(reservation_ids_key(identity_), *bytes); !ok)
    return tl::unexpected(persistence("reservation-ids store", ok.error().to_string()));
  return {};
}

void KeyPackageStore::persist_reservation_ids_best_effort(std::string_view phase) {
  if (auto ok = persist_reservation_ids_retaining({}); !ok)
    log::warn(LOG_TARGET, "reservation-ids persist failed (consume already durable)",
              fields(identity_, {{"phase", phase}, {"error", ok.error().to_string()}}));
}

void KeyPackageStore::persist_reservation_ids_retaining_best_effort(std::string_view phase, const ReservationId& rid) {
  if (auto ok = persist_reservation_ids_retaining({rid}); !ok)
    log::warn(LOG_TARGET, "reservation-ids persist (retaining consumed rid for GC) failed (consume already durable)",
              fields(identity_, {{"phase", phase}, {"error", ok.error().to_string()}}));
}

void KeyPackageStore::persist_reservation_ids_retaining_many_best_effort(std::string_view phase,
                                                                         const std::vector<ReservationId>& retain) {
  if (auto ok = persist_reservation_ids_retaining(retain); !ok)
    log::warn(LOG_TARGET,
              "reservation-ids persist (retaining GC-incomplete rids) failed (single-use truth unaffected)",
              fields(identity_, {{"phase", phase}, {"error", ok.error().to_string()}}));
}

Result<void> KeyPackageStore::delete_kp_record(const KpRef& kp_ref) {
  if (auto ok = deps_.storage->remove(kp_record_key(identity_, kp_ref)); !ok)
    return tl::unexpected(persistence("kp record delete", ok.error().to_string()));
  return {};
}

// ---------------------------------------------------------------- reconciliation

Result<void> KeyPackageStore::reconcile_from_storage() {
  pool_.clear();
  reserved_.clear();
  published_.clear();
  auto& storage = *deps_.storage;

  std::vector<KpRef> index;
  auto raw_index = storage.retrieve(index_key(identity_));
  if (!raw_index) return tl::unexpected(persistence("kp index retrieve", raw_index.error().to_string()));
  if (*raw_index) {
    auto list = decode_string_list(**raw_index);
    if (!list) return tl::unexpected(persistence("kp index decode", list.error().message));
    index = std::move(*list);
  }

  std::vector<ReservationId> rids;
  auto raw_ids = storage.retrieve(reservation_ids_key(identity_));
  if (!raw_ids) return tl::unexpected(persistence("reservation-ids retrieve", raw_ids.error().to_string()));
  if (*raw_ids) {
    auto list = decode_string_list(**raw_ids);
    if (!list) return tl::unexpected(persistence("reservation-ids decode", list.error().message));
    rids = std::move(*list);
  }

  // kp_ref -> (rid, reserved_at_ms) of live reservations; kp_ref -> rid of consumed ones.
  std::vector<std::pair<KpRef, std::pair<ReservationId, std::uint64_t>>> reservations;
  std::vector<std::pair<KpRef, ReservationId>> consumed;
  auto upsert = [](auto& table, const KpRef& ref, auto value) {
    for (auto& e : table)
      if (e.first == ref) {
        e.second = std::move(value);
        return;
      }
    table.emplace_back(ref, std::move(value));
  };
  auto erase = [](auto& table, const KpRef& ref) {
    auto it = std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.first == ref; });
    if (it == table.end()) return false;
    table.erase(it);
    return true;
  };
  auto holds = [](const auto& table, const KpRef& ref) {
    return std::any_of(table.begin(), table.end(), [&](const auto& e) { return e.first == ref; });
  };

  for (const auto& rid : rids) {
    auto tomb = storage.retrieve(consumed_key(identity_, rid));
    if (!tomb) return tl::unexpected(persistence("consumed retrieve", tomb.error().to_string()));
    if (*tomb && valid_utf8(**tomb)) {
      upsert(consumed, KpRef((*tomb)->begin(), (*tomb)->end()), rid);
      continue;
    }
    auto rec = storage.retrieve(reservation_key(identity_, rid));
    if (!rec) return tl::unexpected(persistence("reservation retrieve", rec.error().to_string()));
    if (*tomb) {
      bool recovered = false;
      if (*rec) {
        auto decoded = decode_reservation(**rec);
        if (decoded) {
          log::error(LOG_TARGET,
                     "reconcile: consumed tombstone value is not valid UTF-8 (Anchor-1 corruption); recovered consumed "
                     "kp_ref from the surviving reservation record — treating as consumed (excluded)",
                     fields(identity_, {{"reservation_id", rid}}));
          upsert(consumed, decoded->kp_ref, rid);
          recovered = true;
        } else {
          log::error(LOG_TARGET,
                     "reconcile: reservation record decode failed during malformed-tombstone kp_ref recovery; treating "
                     "as unrecoverable",
                     fields(identity_, {{"reservation_id", rid}, {"error", decoded.error().message}}));
        }
      }
      if (!recovered)
        log::error(LOG_TARGET,
                   "reconcile: consumed tombstone value is not valid UTF-8 AND the reservation record is gone "
                   "(shared-substrate total loss); kp_ref unrecoverable — Anchor-2 init-key set still blocks re-join",
                   fields(identity_, {{"reservation_id", rid}}));
      continue;
    }
    if (!*rec) continue;
    auto decoded = decode_reservation(**rec);
    if (!decoded) continue;
    upsert(reservations, decoded->kp_ref, std::pair{rid, decoded->reserved_at_ms});
  }

  std::vector<ReservationId> superseded;  // live reservations of consumed packages
  for (const auto& [ref, rid] : consumed) {
    auto live = std::find_if(reservations.begin(), reservations.end(), [&](const auto& e) { return e.first == ref; });
    if (live != reservations.end() && live->second.first != rid) superseded.push_back(live->second.first);
    if (erase(reservations, ref))
      log::error(LOG_TARGET,
                 "reconcile: kp_ref named by BOTH a live reservation AND a consumed tombstone (journal corruption); "
                 "CONSUMED wins — not restored as reserved",
                 fields(identity_, {{"kp_ref", ref}}));
  }

  std::vector<KpRef> candidates;
  auto add_candidate = [&](const KpRef& ref) {
    if (std::find(candidates.begin(), candidates.end(), ref) == candidates.end()) candidates.push_back(ref);
  };
  for (const auto& ref : index) add_candidate(ref);
  for (const auto& [ref, r] : reservations) add_candidate(ref);
  for (const auto& [ref, r] : consumed) add_candidate(ref);

  for (const auto& ref : candidates) {
    auto raw = storage.retrieve(kp_record_key(identity_, ref));
    if (!raw) return tl::unexpected(persistence("kp record retrieve", raw.error().to_string()));
    if (!*raw) continue;
    auto rec = decode_key_package(**raw);
    util::secure_wipe((*raw)->data(), (*raw)->size());
    if (!rec) {
      log::error(LOG_TARGET, "reconcile: kp record decode failed; skipping",
                 fields(identity_, {{"error", rec.error().message}}));
      continue;
    }
    auto live = std::find_if(reservations.begin(), reservations.end(), [&](const auto& e) { return e.first == ref; });
    if (live != reservations.end()) {
      ReservedKeyPackage entry{ref, std::move(rec->public_bytes), util::SecretBytes::take(rec->signer_state),
                               live->second.second};
      reserved_.emplace_back(live->second.first, std::move(entry));
      reservations.erase(live);
    } else if (holds(consumed, ref)) {
      log::info(LOG_TARGET, "reconcile: excluding consumed KP whose record survived; deleting stale record",
                fields(identity_, {{"kp_ref", ref}}));
      if (auto ok = delete_kp_record(ref); !ok)
        log::warn(LOG_TARGET, "reconcile: stale consumed KP record delete failed (excluded from pool)",
                  fields(identity_, {{"error", ok.error().to_string()}}));
    } else {
      pool_.push_back(PooledKeyPackage{ref, std::move(rec->public_bytes), util::SecretBytes::take(rec->signer_state)});
    }
  }

  std::vector<ReservationId> retained;
  // A reservation whose package record is gone or unreadable, or whose
  // package was consumed under another rid, can never be confirmed: its
  // reservation record is collected instead of being left unnamed.
  for (const auto& [ref, live] : reservations) superseded.push_back(live.first);
  for (const auto& rid : superseded) {
    if (auto ok = storage.remove(reservation_key(identity_, rid)); !ok) {
      log::warn(LOG_TARGET, "reconcile GC: orphaned reservation record delete failed; rid retained for next-pass reclaim",
                fields(identity_, {{"error", ok.error().to_string()}}));
      retained.push_back(rid);
    }
  }
  for (const auto& [ref, rid] : consumed) {
    auto still = storage.retrieve(kp_record_key(identity_, ref));
    if (!still) return tl::unexpected(persistence("kp record retrieve", still.error().to_string()));
    if (*still) {
      util::secure_wipe((*still)->data(), (*still)->size());
      retained.push_back(rid);
      continue;
    }
    if (auto ok = storage.remove(reservation_key(identity_, rid)); !ok) {
      log::warn(LOG_TARGET,
                "reconcile GC: consumed reservation record delete failed; tombstone retained as anchor, rid retained "
                "for next-pass reclaim",
                fields(identity_, {{"error", ok.error().to_string()}}));
      retained.push_back(rid);
      continue;
    }
    if (auto ok = storage.remove(consumed_key(identity_, rid)); !ok) {
      log::warn(LOG_TARGET,
                "reconcile GC: consumed tombstone delete failed (reservation record already gone); rid retained for "
                "next-pass reclaim",
                fields(identity_, {{"error", ok.error().to_string()}}));
      retained.push_back(rid);
    }
  }

  persist_index_best_effort("reconcile");
  persist_reservation_ids_retaining_many_best_effort("reconcile", retained);
  return {};
}

// ---------------------------------------------------------------- replenishment

Result<std::size_t> KeyPackageStore::replenish_to_min() {
  if (!credential_)
    return tl::unexpected(ContextError::crypto(
        "key-package actor has no valid credential (malformed owning DID); refusing to generate inert key packages"));
  if (stock() >= POOL_TARGET) return std::size_t{0};
  const std::size_t wanted = POOL_TARGET - stock();
  std::size_t added = 0;
  std::optional<ContextError> failure;
  for (std::size_t i = 0; i < wanted; ++i) {
    auto kp = deps_.backend->generate_key_package(*credential_, deps_.wrapping_key);
    if (!kp) {
      failure = ContextError::crypto("generating key package: " + kp.error().text());
      break;
    }
    auto ref = kp_ref_of(kp->key_package);
    {
      auto encoded = encode_key_package(kp->key_package, kp->signer_state.view());
      if (!encoded) {
        failure = persistence("kp record encode", encoded.error().message);
        break;
      }
      if (auto ok = deps_.storage->store(kp_record_key(identity_, ref), encoded->view()); !ok) {
        failure = persistence("kp record store", ok.error().to_string());
        break;
      }
    }
    pool_.push_back(PooledKeyPackage{ref, std::move(kp->key_package), std::move(kp->signer_state)});
    if (auto ok = persist_index(); !ok) {
      failure = ok.error();
      pool_.pop_back();
      if (auto del = delete_kp_record(ref); !del)
        log::warn(LOG_TARGET, "replenish: orphaned KP record delete failed after index persist failure (excluded from pool)",
                  fields(identity_, {{"error", del.error().to_string()}}));
      break;
    }
    ++added;
  }
  if (added > 0) return added;
  if (failure) return tl::unexpected(std::move(*failure));
  return std::size_t{0};
}

void KeyPackageStore::sweep_expired_reservations() {
  const std::uint64_t now = deps_.clock->now_millis();
  std::vector<ReservationId> expired;
  for (const auto& [rid, r] : reserved_) {
    const std::uint64_t age = now > r.reserved_at_ms ? now - r.reserved_at_ms : 0;
    if (age > RESERVATION_TTL_MS) expired.push_back(rid);
  }
  for (const auto& rid : expired) {
    log::warn(LOG_TARGET, "expiring abandoned key-package reservation past TTL (burning the KP)", fields(identity_));
    if (auto ok = cancel(rid); !ok)
      log::warn(LOG_TARGET, "TTL sweep: cancel of expired reservation failed; will retry next sweep",
                fields(identity_, {{"error", ok.error().to_string()}}));
  }
}

void KeyPackageStore::maybe_replenish() {
  sweep_expired_reservations();
  if (stock() > LOW_WATER) return;
  if (auto ok = replenish_to_min(); !ok)
    log::warn(LOG_TARGET, "auto-replenish failed; pool below target", fields(identity_, {{"error", ok.error().to_string()}}));
}

// ---------------------------------------------------------------- reservations

void KeyPackageStore::rollback_reserve(const ReservationId& rid, const KpRef& kp_ref, util::Bytes public_bytes) {
  auto it = find_reserved(rid);
  if (it == reserved_.end()) return;
  auto state = std::move(it->second.signer_state);
  reserved_.erase(it);
  pool_.push_back(PooledKeyPackage{kp_ref, std::move(public_bytes), std::move(state)});
}

Result<Reservation> KeyPackageStore::reserve(const KpRef& kp_ref) {
  if (reserved_.size() >= MAX_RESERVATIONS)
    return tl::unexpected(ContextError::limit_exceeded("key package reservation ceiling reached (" +
                                                       std::to_string(MAX_RESERVATIONS) + ")"));
  for (const auto& [rid, r] : reserved_)
    if (r.kp_ref == kp_ref)
      return tl::unexpected(ContextError::invalid_state("key package '" + kp_ref + "' already reserved"));
  auto it = std::find_if(pool_.begin(), pool_.end(), [&](const auto& p) { return p.kp_ref == kp_ref; });
  if (it == pool_.end())
    return tl::unexpected(ContextError::invalid_key_package("no pooled key package with ref '" + kp_ref + "'"));
  PooledKeyPackage taken = std::move(*it);
  pool_.erase(it);
  auto rid = new_reservation_id();
  const std::uint64_t now = deps_.clock->now_millis();
  util::Bytes public_bytes = taken.public_bytes;
  reserved_.emplace_back(rid, ReservedKeyPackage{taken.kp_ref, std::move(taken.public_bytes),
                                                 std::move(taken.signer_state), now});

  auto encoded = encode_reservation(PersistedReservation{kp_ref, now});
  if (!encoded) {
    rollback_reserve(rid, kp_ref, public_bytes);
    return tl::unexpected(persistence("reservation encode", encoded.error().message));
  }
  if (auto ok = deps_.storage->store(reservation_key(identity_, rid), *encoded); !ok) {
    rollback_reserve(rid, kp_ref, public_bytes);
    return tl::unexpected(persistence("reservation store", ok.error().to_string()));
  }
  if (auto ok = persist_reservation_ids_retaining({}); !ok) {
    rollback_reserve(rid, kp_ref, public_bytes);
    if (auto del = deps_.storage->remove(reservation_key(identity_, rid)); !del)
      log::error(LOG_TARGET, "reserve rollback: reservation record delete failed (best-effort)",
                 fields(identity_, {{"error", del.error().to_string()}}));
    return tl::unexpected(ok.error());
  }
  return Reservation{rid, std::move(public_bytes)};
}

Result<Reservation> KeyPackageStore::reserve_first_pooled() {
  if (pool_.empty()) {
    if (auto ok = replenish_to_min(); !ok) return tl::unexpected(ok.error());
    if (pool_.empty())
      return tl::unexpected(ContextError::creation(
          "reserve_first_pooled: the KeyPackage pool is empty after a replenish — cannot reserve a KP for the join"));
  }
  const KpRef first = pool_.front().kp_ref;
  return reserve(first);
}

Result<void> KeyPackageStore::cancel(const ReservationId& rid) {
  auto it = find_reserved(rid);
  if (it == reserved_.end()) return tl::unexpected(ContextError::invalid_state("unknown reservation"));
  const auto pos = it - reserved_.begin();
  auto entry = std::move(it->second);
  reserved_.erase(it);
  if (auto ok = delete_kp_record(entry.kp_ref); !ok) {
    reserved_.emplace(reserved_.begin() + pos, rid, std::move(entry));
    return tl::unexpected(ok.error());
  }
  if (auto ok = deps_.storage->remove(reservation_key(identity_, rid)); !ok)
    log::error(LOG_TARGET, "cancel: reservation record delete failed after KP record gone (best-effort)",
               fields(identity_, {{"error", ok.error().to_string()}}));
  persist_index_best_effort("cancel");
  persist_reservation_ids_best_effort("cancel");
  return {};
}

Result<void> KeyPackageStore::publish() {
  std::vector<std::pair<KpRef, util::Bytes>> snapshot = list_pooled();
  for (const auto& [ref, bytes] : snapshot) {
    if (published_.contains(ref)) continue;
    if (!deps_.transport) return tl::unexpected(ContextError::transport("publishing key package: no transport"));
    if (auto ok = deps_.transport->publish_key_package(identity_, bytes); !ok)
      return tl::unexpected(ContextError::transport("publishing key package: " + ok.error().to_string()));
    published_.insert(ref);
  }
  return {};
}

std::vector<std::pair<KpRef, util::Bytes>> KeyPackageStore::list_pooled() const {
  std::vector<std::pair<KpRef, util::Bytes>> out;
  for (const auto& p : pool_) out.emplace_back(p.kp_ref, p.public_bytes);
  return out;
}

// ---------------------------------------------------------------- single-use confirm

Result<QorMlsGroup> KeyPackageStore::confirm(const ReservationId& rid, util::ByteView welcome) {
  auto it = find_reserved(rid);
  if (it == reserved_.end())
    return tl::unexpected(ContextError::invalid_state("unknown or already-consumed reservation"));
  const KpRef kp_ref = it->second.kp_ref;
  const util::Bytes public_bytes = it->second.public_bytes;
  util::SecretBytes state_copy = it->second.signer_state;

  std::optional<QorMlsGroup> group;
  auto joined = deps_.backend->join_from_welcome(welcome, std::move(state_copy), public_bytes);
  if (joined) {
    group.emplace(std::move(*joined));
  } else if (joined.error().kind() != Kind::KeyPackageReplay) {
    return tl::unexpected(ContextError::crypto("join from welcome: " + joined.error().text()));
  } else {
    // Replay: did this very reservation consume the init key in an earlier, interrupted confirm?
    auto record = deps_.storage->retrieve(kp_record_key(identity_, kp_ref));
    if (!record) return tl::unexpected(persistence("kp record retrieve", record.error().to_string()));
    const bool present = record->has_value();
    if (present) util::secure_wipe((*record)->data(), (*record)->size());
    if (present || !has_reservation(rid)) {
      log::warn(LOG_TARGET,
                "confirm: init-key replay rejected; not this reservation's own prior completion (KP record still "
                "present or reservation absent)",
                fields(identity_, {{"kp_ref", kp_ref}, {"kp_record_present", present}}));
      return tl::unexpected(ContextError::key_package_consumed("key package already consumed (init-key replay rejected)"));
    }
    log::info(LOG_TARGET,
              "confirm retry: prior join already consumed this reservation's init key AND deleted its KP record; "
              "completing the durable consume idempotently",
              fields(identity_, {{"kp_ref", kp_ref}}));
  }

  if (auto ok = delete_kp_record(kp_ref); !ok) return tl::unexpected(ok.error());
  if (auto ok = deps_.storage->store(consumed_key(identity_, rid),
                                     util::ByteView(reinterpret_cast<const std::uint8_t*>(kp_ref.data()), kp_ref.size()));
      !ok)
    return tl::unexpected(persistence("consume tombstone", ok.error().to_string()));
  finalize_confirm_consume(rid, kp_ref);
  if (group) return std::move(*group);
  return tl::unexpected(ContextError::invalid_state(
      "reservation consumed on a prior confirm; the joined group was not retained — re-initiate the join with a fresh "
      "key package"));
}

void KeyPackageStore::finalize_confirm_consume(const ReservationId& rid, const KpRef& kp_ref) {
  if (auto it = find_reserved(rid); it != reserved_.end()) reserved_.erase(it);
  bool both = false;
  if (auto ok = deps_.storage->remove(reservation_key(identity_, rid)); !ok) {
    log::error(LOG_TARGET,
               "confirm: reservation record delete failed after durable consume; retained in the id-set for reconcile "
               "GC reclaim",
               fields(identity_, {{"error", ok.error().to_string()}}));
  } else if (auto del = deps_.storage->remove(consumed_key(identity_, rid)); !del) {
    log::warn(LOG_TARGET,
              "confirm: consumed tombstone delete failed after durable consume; retained in the id-set for reconcile "
              "GC reclaim",
              fields(identity_, {{"error", del.error().to_string()}}));
  } else {
    both = true;
  }
  persist_index_best_effort("confirm");
  if (both)
    persist_reservation_ids_best_effort("confirm");
  else
    persist_reservation_ids_retaining_best_effort("confirm", rid);
  log::info(LOG_TARGET, "key package consumed (single-use confirm)", fields(identity_, {{"kp_ref", kp_ref}}));
}

}  // namespace qor::runtime::key_packages
