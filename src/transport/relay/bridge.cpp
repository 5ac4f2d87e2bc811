#include "transport/relay/bridge.h"

#include <algorithm>
#include <chrono>

#include "bytes/hex.h"
#include "common/log.h"
#include "crypto/signature.h"
#include "did/did.h"
#include "primitives/primitives.h"

namespace qor::transport::relay {
namespace {
constexpr std::string_view TARGET = "qor_transport::relay::bridge";

std::string hex32(const Id32& id) { return util::hex_encode(id); }
std::string key_of(const Id32& id) { return std::string(id.begin(), id.end()); }

std::optional<std::uint64_t> system_now() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  if (d.count() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}
}  // namespace

std::string BridgeAuthError::to_string() const {
  switch (kind) {
    case Kind::InvalidSignature: return "invalid signature: " + text;
    case Kind::RoutingIdMismatch: return "routing ID mismatch: claimed " + hex32(claimed) + ", derived " + hex32(derived);
    case Kind::TimestampExpired:
      return "timestamp expired: registration_ts=" + std::to_string(registration_ts) +
             ", server_ts=" + std::to_string(server_ts) + ", window=" + std::to_string(BRIDGE_TIMESTAMP_WINDOW_SECS) +
             "s";
  }
  return text;
}

tl::expected<void, BridgeAuthError> verify_bridge_registration(const ClientMessage::BridgeRegister& reg,
                                                               std::uint64_t now, const BridgeBinding& binding) {
  std::uint64_t diff = reg.timestamp > now ? reg.timestamp - now : now - reg.timestamp;
  if (diff > BRIDGE_TIMESTAMP_WINDOW_SECS) {
    BridgeAuthError e{BridgeAuthError::Kind::TimestampExpired};
    e.registration_ts = reg.timestamp;
    e.server_ts = now;
    return tl::unexpected(e);
  }
  // The one strict check: non-canonical S, small-order keys and R are refused with bad signatures.
  const auto& hint = reg.target_relay_hint;
  const bool names_us =
      hint && std::find(binding.relay_names.begin(), binding.relay_names.end(), *hint) != binding.relay_names.end();
  bool bound = false;
  if (names_us) {
    auto msg = bridge_registration_message_bound(reg.routing_id, reg.timestamp, *hint);
    bound = crypto::verify_ed25519_signature(reg.public_key, msg, reg.signature).has_value();
  }
  if (!bound && binding.require_bound)
    return tl::unexpected(BridgeAuthError{BridgeAuthError::Kind::InvalidSignature,
                                          "signature verification failed: proof not bound to this relay"});
  auto msg = bridge_registration_message(reg.routing_id, reg.timestamp);
  if (auto checked = bound ? tl::expected<void, std::string>{}
                           : crypto::verify_ed25519_signature(reg.public_key, msg, reg.signature);
      !checked) {
    const bool bad_key = checked.error().starts_with("invalid public key");
    return tl::unexpected(BridgeAuthError{BridgeAuthError::Kind::InvalidSignature,
                                          bad_key ? "malformed public key: invalid Edwards point"
                                                  : "signature verification failed: signature error"});
  }
  auto derived = did::did_routing_id(did::did_from_ed25519_public_key(reg.public_key));
  if (derived != reg.routing_id) {
    BridgeAuthError e{BridgeAuthError::Kind::RoutingIdMismatch};
    e.claimed = reg.routing_id;
    e.derived = derived;
    return tl::unexpected(e);
  }
  return {};
}

bool BridgeRegistry::proof_seen(const std::string& proof, std::uint64_t now) {
  // A proof can pass the time check for at most twice the window.
  while (!replay_order_.empty() && replay_order_.front().first + 2 * BRIDGE_TIMESTAMP_WINDOW_SECS < now) {
    replay_seen_.erase(replay_order_.front().second);
    replay_order_.pop_front();
  }
  return replay_seen_.count(proof) != 0;
}

void BridgeRegistry::remember_proof(std::string proof, std::uint64_t now) {
  replay_seen_.emplace(proof, now);
  replay_order_.emplace_back(now, std::move(proof));
}

tl::expected<mailbox::Receiver<util::Bytes>, TransportError> BridgeRegistry::register_bridge(
    const ClientMessage::BridgeRegister& reg, std::uint64_t owner_id, const boost::asio::any_io_executor& ex) {
  auto now = now_ ? now_() : system_now();
  if (!now) return tl::unexpected(TransportError::protocol("system clock error"));
  auto verified = verify_bridge_registration(reg, *now, binding_);
  auto refuse_auth = [&](const std::string& error_text) {
    log::warn(TARGET, "bridge registration authentication failed",
              {{"routing_id", hex32(reg.routing_id)}, {"error", error_text}});
    return tl::unexpected(TransportError::protocol("BRIDGE_AUTH_FAILED"));
  };
  if (!verified) return refuse_auth(verified.error().to_string());

  std::optional<Entry> previous;
  mailbox::Receiver<util::Bytes> receiver;
  bool replaced = false;
  {
    std::unique_lock routes_lock(routes_mu_);
    std::unique_lock counts_lock(counts_mu_);
    // The replay check and the record of the proof happen under the same
    // locks as the registration: a proof is remembered only once accepted, so
    // a registration refused for lack of room may be sent again.
    std::lock_guard replay_lock(replay_mu_);
    std::string proof = key_of(reg.routing_id) + std::string(reg.signature.begin(), reg.signature.end());
    if (proof_seen(proof, *now)) return refuse_auth("replayed registration proof");
    auto it = routes_.find(reg.routing_id);
    bool exists = it != routes_.end();
    if (!exists && routes_.size() >= max_registrations_)
      return tl::unexpected(TransportError::protocol("bridge registration limit exceeded"));
    std::size_t mine = counts_.count(owner_id) ? counts_[owner_id] : 0;
    bool over = mine >= MAX_BRIDGE_REGISTRATIONS_PER_CONNECTION;
    if (over && (!exists || it->second.connection_id != owner_id))
      return tl::unexpected(TransportError::protocol("bridge registration limit exceeded"));
    remember_proof(std::move(proof), *now);

    auto [sender, recv] = mailbox::make_mailbox<util::Bytes>(ex, BRIDGE_CHANNEL_CAPACITY);
    receiver = std::move(recv);
    if (exists) {
      previous = std::move(it->second);
      it->second = Entry{std::move(sender), owner_id};
    } else {
      routes_.emplace(reg.routing_id, Entry{std::move(sender), owner_id});
    }
    if (previous && previous->connection_id != owner_id) {
      auto& c = counts_[previous->connection_id];
      if (c > 0) --c;
    }
    if (!previous || previous->connection_id != owner_id) ++counts_[owner_id];
    replaced = previous.has_value();
  }
  log::info(TARGET, "bridge registration",
            {{"routing_id", hex32(reg.routing_id)}, {"connection_id", owner_id}, {"replaced", replaced}});
  previous.reset();
  return receiver;
}

std::optional<mailbox::Sender<util::Bytes>> BridgeRegistry::lookup(const Id32& routing_id) const {
  std::shared_lock lock(routes_mu_);
  auto it = routes_.find(routing_id);
  if (it == routes_.end()) return std::nullopt;
  return it->second.sender;
}

void BridgeRegistry::deregister(const Id32& routing_id, std::uint64_t owner_id) {
  std::optional<Entry> removed;
  {
    std::unique_lock routes_lock(routes_mu_);
    auto it = routes_.find(routing_id);
    if (it == routes_.end()) return;
    if (it->second.connection_id != owner_id) {
      log::warn(TARGET, "bridge deregistration rejected: connection mismatch",
                {{"routing_id", hex32(routing_id)},
                 {"claimed_connection", owner_id},
                 {"actual_connection", it->second.connection_id}});
      return;
    }
    removed = std::move(it->second);
    routes_.erase(it);
    std::unique_lock counts_lock(counts_mu_);
    auto c = counts_.find(owner_id);
    if (c != counts_.end()) {
      if (c->second <= 1)
        counts_.erase(c);
      else
        --c->second;
    }
  }
  log::debug(TARGET, "bridge deregistration", {{"routing_id", hex32(routing_id)}, {"connection_id", owner_id}});
}

std::size_t BridgeRegistry::deregister_connection(std::uint64_t owner_id) {
  std::vector<Entry> removed;
  {
    std::unique_lock routes_lock(routes_mu_);
    std::unique_lock counts_lock(counts_mu_);
    for (auto it = routes_.begin(); it != routes_.end();) {
      if (it->second.connection_id == owner_id) {
        removed.push_back(std::move(it->second));
        it = routes_.erase(it);
      } else {
        ++it;
      }
    }
    counts_.erase(owner_id);
  }
  if (!removed.empty())
    log::debug(TARGET, "bridge deregistration (connection closed)",
               {{"connection_id", owner_id}, {"count", removed.size()}});
  return removed.size();
}

std::size_t BridgeRegistry::count_of(std::uint64_t owner_id) const {
  std::shared_lock lock(counts_mu_);
  auto it = counts_.find(owner_id);
  return it == counts_.end() ? 0 : it->second;
}

std::optional<std::uint64_t> BridgeRegistry::owner_of(const Id32& routing_id) const {
  std::shared_lock lock(routes_mu_);
  auto it = routes_.find(routing_id);
  if (it == routes_.end()) return std::nullopt;
  return it->second.connection_id;
}

boost::asio::awaitable<void> bridge_forwarding_task(mailbox::Receiver<util::Bytes> frames, OutSender out,
                                                    std::shared_ptr<BridgeRegistry> registry, Id32 routing_id,
                                                    std::uint64_t owner_id) {
  for (;;) {
    auto frame = co_await frames.receive();
    if (!frame) co_return;  // replaced or removed
    OutItem item(std::move(*frame));  // named: GCC 12 mishandles temporaries across co_await
    if (!co_await out.send(std::move(item))) {
      registry->deregister(routing_id, owner_id);
      co_return;
    }
  }
}

}  // namespace qor::transport::relay
