// The relay's reaction to each decoded client record.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>


#include "bytes/hex.h"
#include "common/log.h"
#include "primitives/primitives.h"
#include "transport/server/server_state.h"

namespace qor::transport::native {
namespace asio = boost::asio;

namespace {
constexpr std::string_view TARGET_HANDLER = "qor_transport::native::server";

std::string hex(const Id32& id) { return util::hex_encode(id); }

// A short store call (store, get, delete) of a store that never waits for I/O
// runs right here: the two thread hops to the blocking pool and back cost more
// than the call itself. Every other call goes to the blocking pool.
template <class F>
asio::awaitable<std::invoke_result_t<F>> store_call(ServerState& s, F f) {
  if (!s.store_blocks) co_return f();
  co_return co_await run_blocking(s, std::move(f));
}

// Records are built into a named local before the awaited send: GCC 12 mishandles
// non-trivial temporaries that live across a co_await.
relay::OutItem item(RelayMessage::Value value) { return relay::OutItem(RelayMessage{std::move(value)}); }
relay::OutItem err_item(const std::optional<std::string>& ref, std::uint16_t code, std::string msg) {
  return item(RelayMessage::Err{ref, code, std::move(msg)});
}

// A closed queue means the connection is going away; the answer is dropped.
// A short answer goes into the queue at once when there is room: the awaited
// send would suspend this connection's task and resume it through the
// scheduler, a thread hand-off per answer. The copy kept for the awaited send
// (when the queue is full) is small; BLOB records always take the awaited send.
asio::awaitable<void> send(ConnectionContext& ctx, relay::OutItem& out) {
  auto* record = std::get_if<RelayMessage>(&out);
  bool small = record && !std::holds_alternative<RelayMessage::Blob>(record->value);
  if (small && ctx.out.try_send(relay::OutItem(out)) == mailbox::SendResult::Ok) co_return;
  co_await ctx.out.send(std::move(out));
}

RelayMessage::Blob to_record(StoredBlob b) {
  return RelayMessage::Blob{b.routing_id, b.blob_id, b.recipient_hint, b.blob_ttl, b.stored_at, std::move(b.blob)};
}

asio::awaitable<void> handle_publish(ClientMessage::Publish m, ConnectionContext& ctx) {
  auto& s = *ctx.server;
  auto& cfg = s.config;
  if (!s.publish_limiter->check(ctx.ip)) {
    log::warn(TARGET_HANDLER, "publish rate limit exceeded", {{"ip", ctx.ip}});
    {
    auto reply = err_item(m.ref, 4020, "publish rate limit exceeded");
    co_await send(ctx, reply);
    co_return;
  }
  }
  if (m.blob.empty() || m.blob.size() > cfg.max_blob_size)
    {
    auto reply = err_item(m.ref, 4010,
                           "blob must be 1-" + std::to_string(cfg.max_blob_size) + " bytes, got " +
                               std::to_string(m.blob.size()));
    co_await send(ctx, reply);
    co_return;
  }
  if (m.blob_ttl == 0 || m.blob_ttl > cfg.max_blob_ttl_secs)
    {
    auto reply = err_item(m.ref, 4011,
                           "blob_ttl must be 1-" + std::to_string(cfg.max_blob_ttl_secs) + ", got " +
                               std::to_string(m.blob_ttl));
    co_await send(ctx, reply);
    co_return;
  }
  Id32 blob_id = primitives::sha256(m.blob);
  // A blob already held keeps its routing id, lifetime and publisher: the same
  // bytes published again change nothing. Asked for under its own routing id
  // that is a success; under another, a refusal (the publisher would otherwise
  // believe its routing id lists the blob).
  auto already_held = [&](const Id32& held_routing) {
    return held_routing == m.routing_id
               ? item(RelayMessage::Ok{m.ref, blob_id})
               : err_item(m.ref, 4013, "blob already stored under another routing id");
  };
  auto admission = s.ledger->admit(blob_id, m.routing_id, relay::budget_address(ctx.ip), ctx.owner_id,
                                   m.blob.size(), (*s.clock)());
  if (auto* held = std::get_if<relay::BlobLedger::Held>(&admission)) {
    auto reply = already_held(held->routing_id);
    co_await send(ctx, reply);
    co_return;
  }
  if (auto* refusal = std::get_if<relay::BlobLedger::Refusal>(&admission)) {
    const char* text = *refusal == relay::BlobLedger::Refusal::Total     ? "relay storage budget exceeded"
                       : *refusal == relay::BlobLedger::Refusal::Address ? "storage budget exceeded for this address"
                                                                         : "storage budget exceeded for this routing id";
    log::warn(TARGET_HANDLER, "storage budget exceeded", {{"ip", ctx.ip}, {"routing_id", hex(m.routing_id)}, {"reason", text}});
    auto reply = err_item(m.ref, 4022, text);
    co_await send(ctx, reply);
    co_return;
  }
  const std::uint32_t ttl = m.blob_ttl;
  auto stored = co_await store_call(s, [&] {
    return s.store->store(m.routing_id, blob_id, m.recipient_hint, m.blob_ttl, std::move(m.blob));
  });
  if (!stored) {
    s.ledger->cancel(blob_id);
    // Held from before the ledger knew it (a store kept over a restart).
    auto reply = stored.error().kind() == StorageError::Kind::AlreadyStored
                     ? already_held(stored.error().held_routing_id())
                     : err_item(m.ref, 5001, stored.error().to_string());
    co_await send(ctx, reply);
    co_return;
  }
  s.ledger->confirm(blob_id, expiry_time(stored->stored_at, ttl));
  auto record = to_record(std::move(*stored));
  co_await s.registry->deliver(record, cfg.delivery_jitter_ms);
  {
    auto reply = item(RelayMessage::Ok{m.ref, blob_id});
    co_await send(ctx, reply);
  }
}

asio::awaitable<void> handle_subscribe(ClientMessage::Subscribe m, ConnectionContext& ctx) {
  auto& s = *ctx.server;
  if (!ctx.subscribe_limiter.check()) {
    log::warn(TARGET_HANDLER, "subscribe rate limit exceeded", {{"connection_id", ctx.owner_id}});
    {
    auto reply = err_item(m.ref, 4020, "subscribe rate limit exceeded");
    co_await send(ctx, reply);
    co_return;
  }
  }
  // A backfill is a query: it spends the address's query budget.
  if (m.since && !s.query_limiter->check(ctx.ip)) {
    log::warn(TARGET_HANDLER, "query rate limit exceeded", {{"ip", ctx.ip}});
    auto reply = err_item(m.ref, 4020, "query rate limit exceeded");
    co_await send(ctx, reply);
    co_return;
  }
  // The count includes a routing id already held, so a full connection cannot renew.
  if (ctx.subscriptions.size() >= s.config.max_subscriptions_per_connection)
    {
    auto reply = err_item(m.ref, 4021,
                           "maximum " + std::to_string(s.config.max_subscriptions_per_connection) +
                               " subscriptions per connection");
    co_await send(ctx, reply);
    co_return;
  }
  auto registered = s.registry->register_subscriber(m.routing_id, ctx.owner_id, ctx.out);
  if (!registered) {
    log::warn(TARGET_HANDLER, "subscription registry capacity exceeded",
              {{"connection_id", ctx.owner_id}, {"routing_id", hex(m.routing_id)}, {"reason", registered.error()}});
    {
    auto reply = err_item(m.ref, 4021, registered.error());
    co_await send(ctx, reply);
    co_return;
  }
  }
  ctx.subscriptions.insert(m.routing_id);
  if (s.persistence) {
    auto persisted = co_await run_blocking(s, [&] { return s.persistence->persist(m.routing_id); });
    if (!persisted)
      log::warn(TARGET_HANDLER, "failed to persist subscription",
                {{"error", persisted.error()}, {"routing_id", hex(m.routing_id)}});
  }
  {
    auto reply = item(RelayMessage::Ok{m.ref, std::nullopt});
    co_await send(ctx, reply);
  }
  if (!m.since) co_return;
  auto blobs = co_await run_blocking(s, [&] { return s.store->query(m.routing_id, m.since, protocol::MAX_BACKFILL); });
  if (blobs)
    for (auto& b : *blobs) {
    auto reply = item(to_record(std::move(b)));
    co_await send(ctx, reply);
  }
  {
    auto reply = item(RelayMessage::Event{m.ref, "backfill_complete"});
    co_await send(ctx, reply);
  }
}

asio::awaitable<void> handle_unsubscribe(ClientMessage::Unsubscribe m, ConnectionContext& ctx) {
  auto& s = *ctx.server;
  bool last_gone = s.registry->remove_owner(m.routing_id, ctx.owner_id);
  ctx.subscriptions.erase(m.routing_id);
  if (last_gone && s.persistence) {
    auto removed = co_await run_blocking(s, [&] { return s.persistence->remove(m.routing_id); });
    if (!removed)
      log::warn(TARGET_HANDLER, "failed to remove persisted subscription",
                {{"error", removed.error()}, {"routing_id", hex(m.routing_id)}});
  }
  {
    auto reply = item(RelayMessage::Ok{m.ref, std::nullopt});
    co_await send(ctx, reply);
  }
}

asio::awaitable<void> handle_query(ClientMessage::Query m, ConnectionContext& ctx) {
  auto& s = *ctx.server;
  if (!s.query_limiter->check(ctx.ip)) {
    log::warn(TARGET_HANDLER, "query rate limit exceeded", {{"ip", ctx.ip}});
    {
    auto reply = err_item(m.ref, 4020, "query rate limit exceeded");
    co_await send(ctx, reply);
    co_return;
  }
  }
  std::uint32_t limit = m.limit.value_or(100);
  if (limit == 0 || limit > s.config.max_query_limit)
    {
    auto reply = err_item(m.ref, 4012,
                           "limit must be 1-" + std::to_string(s.config.max_query_limit) + ", got " +
                               std::to_string(limit));
    co_await send(ctx, reply);
    co_return;
  }
  auto blobs = co_await run_blocking(s, [&] { return s.store->query(m.routing_id, m.since, limit); });
  if (!blobs) {
    auto reply = err_item(m.ref, 5000, blobs.error().to_string());
    co_await send(ctx, reply);
    co_return;
  }
  for (auto& b : *blobs) {
    auto reply = item(to_record(std::move(b)));
    co_await send(ctx, reply);
  }
  {
    auto reply = item(RelayMessage::Event{m.ref, "query_complete"});
    co_await send(ctx, reply);
  }
}

asio::awaitable<void> handle_delete(ClientMessage::Delete m, ConnectionContext& ctx) {
  auto& s = *ctx.server;
  // Only the connection that published a blob may delete it before its TTL ends.
  auto publisher = s.ledger->publisher(m.blob_id);
  auto held = co_await store_call(s, [&] { return s.store->get(m.blob_id); });
  bool exists = held && held->has_value();
  if (exists && publisher != ctx.owner_id)
    {
    auto reply = err_item(m.ref, 4033, "delete not permitted: blob was published by another connection");
    co_await send(ctx, reply);
    co_return;
  }
  if (exists) {
    auto deleted = co_await store_call(s, [&] { return s.store->delete_blob(m.blob_id); });
    if (deleted) s.ledger->release(m.blob_id);
  }
  {
    auto reply = item(RelayMessage::Ok{m.ref, std::nullopt});
    co_await send(ctx, reply);
  }
}

asio::awaitable<void> handle_bridge_register(ClientMessage::BridgeRegister m, ConnectionContext& ctx) {
  auto& s = *ctx.server;
  if (!s.config.bridge_enabled)
    {
    auto reply = err_item(m.ref, 4030, "this relay does not support BRIDGE operations");
    co_await send(ctx, reply);
    co_return;
  }
  // Every registration costs a signature check: it has its own per-address budget.
  if (!s.bridge_register_limiter->check(ctx.ip)) {
    log::warn(TARGET_HANDLER, "bridge registration rate limit exceeded", {{"ip", ctx.ip}});
    auto reply = err_item(m.ref, 4020, "bridge registration rate limit exceeded");
    co_await send(ctx, reply);
    co_return;
  }
  auto ex = co_await asio::this_coro::executor;
  auto channel = s.bridges->register_bridge(m, ctx.owner_id, ex);
  if (!channel) {
    bool auth = channel.error().kind == TransportError::Kind::Protocol && channel.error().text == "BRIDGE_AUTH_FAILED";
    {
    auto reply = err_item(m.ref, auth ? 4034 : 4031, channel.error().to_string());
    co_await send(ctx, reply);
    co_return;
  }
  }
  asio::co_spawn(ex,
                 relay::bridge_forwarding_task(std::move(*channel), ctx.out, s.bridges, m.routing_id, ctx.owner_id),
                 asio::detached);
  {
    auto reply = item(RelayMessage::Ok{m.ref, std::nullopt});
    co_await send(ctx, reply);
  }
}

asio::awaitable<void> handle_bridge_data(ClientMessage::BridgeData m, ConnectionContext& ctx) {
  auto& s = *ctx.server;
  if (!s.config.bridge_enabled)
    {
    auto reply = err_item(m.ref, 4030, "this relay does not support BRIDGE operations");
    co_await send(ctx, reply);
    co_return;
  }
  if (!s.publish_limiter->check(ctx.ip)) {
    log::warn(TARGET_HANDLER, "bridge data rate limit exceeded", {{"ip", ctx.ip}});
    {
    auto reply = err_item(m.ref, 4020, "bridge data rate limit exceeded");
    co_await send(ctx, reply);
    co_return;
  }
  }
  if (m.payload.empty() || m.payload.size() > s.config.max_blob_size)
    {
    auto reply = err_item(m.ref, 4010,
                           "bridge payload must be 1-" + std::to_string(s.config.max_blob_size) + " bytes, got " +
                               std::to_string(m.payload.size()));
    co_await send(ctx, reply);
    co_return;
  }
  auto target = s.bridges->lookup(m.target_routing_id);
  if (!target) {
    auto reply = err_item(m.ref, 4032, "bridge target not found");
    co_await send(ctx, reply);
    co_return;
  }
  auto frame = RelayMessage{RelayMessage::BridgeData{Id32{}, m.payload}}.to_bytes();
  if (!frame) {
    log::error(TARGET_HANDLER, "failed to serialize BridgeData relay message", {{"error", frame.error().to_string()}});
    {
    auto reply = err_item(m.ref, 5000, "internal bridge serialization error");
    co_await send(ctx, reply);
    co_return;
  }
  }
  if (!co_await target->send(std::move(*frame))) {
    log::warn(TARGET_HANDLER, "bridge data forwarding failed (target channel closed)",
              {{"target_routing_id", hex(m.target_routing_id)}, {"error", "channel closed"}});
    {
    auto reply = err_item(m.ref, 4032, "bridge target not found");
    co_await send(ctx, reply);
    co_return;
  }
  }
  {
    auto reply = item(RelayMessage::Ok{m.ref, std::nullopt});
    co_await send(ctx, reply);
  }
}

}  // namespace

asio::awaitable<void> handle_client_message(ClientMessage message, ConnectionContext& ctx) {
  auto& v = message.value;
  if (auto* m = std::get_if<ClientMessage::Publish>(&v)) co_return co_await handle_publish(std::move(*m), ctx);
  if (auto* m = std::get_if<ClientMessage::Subscribe>(&v)) co_return co_await handle_subscribe(std::move(*m), ctx);
  if (auto* m = std::get_if<ClientMessage::Unsubscribe>(&v)) co_return co_await handle_unsubscribe(std::move(*m), ctx);
  if (auto* m = std::get_if<ClientMessage::Query>(&v)) co_return co_await handle_query(std::move(*m), ctx);
  if (auto* m = std::get_if<ClientMessage::Delete>(&v)) co_return co_await handle_delete(std::move(*m), ctx);
  if (std::holds_alternative<ClientMessage::Ack>(v)) co_return;
  if (auto* m = std::get_if<ClientMessage::Ping>(&v)) {
    auto reply = item(RelayMessage::Pong{m->ts});
    co_await send(ctx, reply);
    co_return;
  }
  if (auto* m = std::get_if<ClientMessage::BridgeRegister>(&v))
    co_return co_await handle_bridge_register(std::move(*m), ctx);
  if (auto* m = std::get_if<ClientMessage::BridgeData>(&v)) co_return co_await handle_bridge_data(std::move(*m), ctx);
}

}  // namespace qor::transport::native
