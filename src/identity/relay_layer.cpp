#include "identity/relay_layer.h"

#include "common/log.h"
#include "did/did.h"

namespace qor::identity {

namespace relay_layer_cpp {
constexpr std::string_view TARGET = "qor_identity::relay";
}  // namespace relay_layer_cpp

util::Bytes encode_did_relay_blob(const std::string& did, const SignedDidRecord& record) {
  DidRelayBlob blob;
  blob.did = did;
  blob.seq = record.seq;
  blob.value = record.value;
  blob.signature.assign(record.signature.begin(), record.signature.end());
  return *record::to_msgpack(blob);
}

IdentityResult<void> publish_to_relays(RelayChannelProvider& relays, const std::vector<std::string>& urls,
                                       const std::string& did, const SignedDidRecord& record, std::uint32_t ttl_secs) {
  if (urls.empty()) return {};
  auto routing = did::did_routing_id(did::DID(did));
  auto blob = encode_did_relay_blob(did, record);
  std::string failures;
  bool any = false;
  for (const auto& url : urls) {
    auto channel = relays.channel(url);
    tl::expected<void, std::string> done =
        channel ? (*channel)->publish(routing, blob, ttl_secs) : tl::unexpected(channel.error());
    if (done) {
      any = true;
      continue;
    }
    log::emit(log::Level::Warn, relay_layer_cpp::TARGET, "relay publish failed",
              {{"did", did}, {"relay_url", url}, {"error", done.error()}});
    if (!failures.empty()) failures += "; ";
    failures += url + ": " + done.error();
  }
  if (!any) return identity_error(IdentityError::Kind::RelayPublish, failures);
  return {};
}

IdentityResult<std::optional<RelayRecord>> ChannelRelayQuerier::query(const std::string& did,
                                                                      const std::vector<std::string>& relay_urls) {
  using Answer = std::optional<RelayRecord>;
  if (relay_urls.empty()) return Answer{};
  auto key = extract_public_key(did);
  if (!key) return tl::unexpected(key.error());
  auto routing = did::did_routing_id(did::DID(did));
  Answer best;
  std::string failures;
  bool any_answered = false;
  for (const auto& url : relay_urls) {
    auto channel = relays_->channel(url);
    auto blobs = channel ? (*channel)->query(routing)
                         : tl::expected<std::vector<util::Bytes>, std::string>(tl::unexpected(channel.error()));
    if (!blobs) {
      if (!failures.empty()) failures += "; ";
      failures += url + ": " + blobs.error();
      continue;
    }
    any_answered = true;
    for (const auto& bytes : *blobs) {
      auto blob = record::from_msgpack<DidRelayBlob>(bytes);
      if (!blob || blob->type != DidRelayBlob::TYPE || blob->did != did || blob->signature.size() != 64) continue;
      if (best && blob->seq <= best->seq) continue;
      dht::ItemSignature signature{};
      std::copy_n(blob->signature.begin(), 64, signature.begin());
      if (!dht::verify_bep44_signature(*key, signature, blob->value, blob->seq)) continue;
      best = RelayRecord{std::move(blob->value), url, signature, blob->seq};
    }
  }
  if (!any_answered) return identity_error(IdentityError::Kind::RelayQuery, failures);
  return best;
}

void RepublishingHealer::heal(const std::string& did, const HealingInfo& info) {
  if (info.stale_layer.dht) {
    auto key = extract_public_key(did);
    if (!key || !dht_) return;
    if (auto ok = dht_->publish(*key, info.value, info.signature, info.seq); !ok) {
      log::emit(log::Level::Warn, relay_layer_cpp::TARGET, "healing the DHT failed",
                {{"did", did}, {"error", ok.error().to_string()}});
    }
    return;
  }
  if (!relays_) return;
  SignedDidRecord record{info.value, info.signature, info.seq};
  (void)publish_to_relays(*relays_, info.stale_layer.relay_urls, did, record);
}

}  // namespace qor::identity
