#pragma once
// The relay layer of DID publication and resolution. An identity's signed
// document record (the same value, signature and sequence number as its DHT
// item) is published as a blob to relays under the DID's routing id, so a
// participant on another instance or process finds it there. Relays are
// reached through a small channel interface (publish and query blobs by
// routing id) that the relay client implements and tests can fake.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "identity/did_dht.h"
#include "identity/resolver.h"
#include "record/bin_bytes.h"
#include "record/record.h"

namespace qor::identity {

using RoutingId = std::array<std::uint8_t, 32>;

// Blobs stay this long on a relay unless the relay allows less.
inline constexpr std::uint32_t DID_RECORD_TTL_SECS = 604'800;

class RelayBlobChannel {
 public:
  virtual ~RelayBlobChannel() = default;
  virtual tl::expected<void, std::string> publish(const RoutingId& routing_id, util::ByteView blob,
                                                  std::uint32_t ttl_secs) = 0;
  // Every blob the relay holds under the routing id.
  virtual tl::expected<std::vector<util::Bytes>, std::string> query(const RoutingId& routing_id) = 0;
};

// The channel of one relay URL (connected on demand, kept by the provider).
class RelayChannelProvider {
 public:
  virtual ~RelayChannelProvider() = default;
  virtual tl::expected<std::shared_ptr<RelayBlobChannel>, std::string> channel(const std::string& url) = 0;
};

// The blob: a MessagePack map naming its type, the DID and the signed record.
struct DidRelayBlob {
  static constexpr std::string_view TYPE = "qor-did-record";
  std::string type{TYPE};
  std::string did;
  std::uint64_t seq = 0;
  util::Bytes value;
  util::Bytes signature;

  static constexpr std::string_view record_name = "DidRelayBlob";
  static constexpr auto fields() {
    using record::field;
    return std::tuple{field("type", &DidRelayBlob::type), field("did", &DidRelayBlob::did),
                      field("seq", &DidRelayBlob::seq), field("value", &DidRelayBlob::value, record::BinBytesCodec{}),
                      field("signature", &DidRelayBlob::signature, record::BinBytesCodec{})};
  }
};

util::Bytes encode_did_relay_blob(const std::string& did, const SignedDidRecord& record);

// Publishes the record to every URL; succeeds when at least one relay took
// it (each failure is logged), fails with RelayPublish naming them all when
// none did. No URL: nothing to do.
IdentityResult<void> publish_to_relays(RelayChannelProvider& relays, const std::vector<std::string>& urls,
                                       const std::string& did, const SignedDidRecord& record,
                                       std::uint32_t ttl_secs = DID_RECORD_TTL_SECS);

// Queries the DID's routing id on each relay and answers the highest-seq
// blob whose BEP 44 signature verifies under the DID's key (so junk or forged
// blobs under the routing id cannot hide the real record). RelayQuery when
// every relay failed; none when no relay holds a valid record.
class ChannelRelayQuerier final : public RelayQuerier {
 public:
  explicit ChannelRelayQuerier(std::shared_ptr<RelayChannelProvider> relays) : relays_(std::move(relays)) {}
  IdentityResult<std::optional<RelayRecord>> query(const std::string& did,
                                                   const std::vector<std::string>& relay_urls) override;

 private:
  std::shared_ptr<RelayChannelProvider> relays_;
};

// Brings the stale layer up to date with the fresher signed record: the DHT
// by a publish of the same item, the relays by a publish of the blob.
class RepublishingHealer final : public DidHealer {
 public:
  RepublishingHealer(std::shared_ptr<dht::DhtClient> dht, std::shared_ptr<RelayChannelProvider> relays)
      : dht_(std::move(dht)), relays_(std::move(relays)) {}
  void heal(const std::string& did, const HealingInfo& info) override;

 private:
  std::shared_ptr<dht::DhtClient> dht_;
  std::shared_ptr<RelayChannelProvider> relays_;
};

}  // namespace qor::identity
