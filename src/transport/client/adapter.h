#pragma once
// The relay adapter: one connected relay client offered as a TransportAdapter.
// Publishing, subscribing, querying and deleting become one relay request
// each; deliveries of a subscription arrive through its bounded queue. With a
// transport profile it also watches the relay for silence and sends cover
// traffic; both tasks end when the adapter goes.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "transport/client/client.h"
#include "transport/client/heartbeat.h"
#include "transport/client/profile.h"
#include "transport/client/traits.h"
#include "transport/protocol/relay_url.h"

namespace qor::transport::native {

// Test knobs: shorter periods than the profile's.
struct AdapterTiming {
  std::optional<std::chrono::milliseconds> heartbeat_interval;
  std::optional<std::chrono::milliseconds> cover_traffic_interval;
  // Delay before the first cover blob; random within one interval when absent.
  std::optional<std::chrono::milliseconds> cover_traffic_start;
};

// One page of a query: the decoded envelopes in delivery order, how many BLOB
// records arrived (decodable or not) and the latest relay storage time seen.
struct QueryPage {
  std::vector<OuterEnvelope> envelopes;
  std::size_t records = 0;
  std::optional<std::uint64_t> last_stored_at;
  bool complete = false;  // the relay signalled the end of its answer
};

class NativeRelayAdapter : public TransportAdapter {
 public:
  using ConnectCallback = std::function<void(TransportResult<std::unique_ptr<NativeRelayAdapter>>)>;

  // Checks the URL against its source, connects without a bearer token and finishes.
  static void async_connect_sourced(std::string url, relay::RelayUrlSource source,
                                    std::optional<TransportProfile> profile, ClientOptions options,
                                    ConnectCallback done, std::optional<util::SecretBytes> bearer = {});
  static TransportResult<std::unique_ptr<NativeRelayAdapter>> connect_sourced(
      std::string url, relay::RelayUrlSource source, std::optional<TransportProfile> profile,
      ClientOptions options = {}, std::optional<util::SecretBytes> bearer = {});

  static std::unique_ptr<NativeRelayAdapter> finalize_connection(NativeRelayClient client,
                                                                 std::optional<TransportProfile> profile,
                                                                 AdapterTiming timing = {});
  ~NativeRelayAdapter() override;

  void async_send(const OuterEnvelope& envelope, Callback<BlobId> done) override;
  void async_subscribe(const RoutingId& routing_id, std::optional<std::uint64_t> since,
                       Callback<std::unique_ptr<TransportEventStream>> done) override;
  void async_unsubscribe(const RoutingId& routing_id, Callback<void> done) override;
  void async_query(const RoutingId& routing_id, std::optional<std::uint64_t> since,
                   Callback<std::vector<OuterEnvelope>> done) override;
  void async_delete(const BlobId& blob_id, Callback<void> done) override;
  void record_heartbeat_received() override;

  // A query with an explicit page size (the relay's default applies when absent).
  void async_query_page(const RoutingId& routing_id, std::optional<std::uint64_t> since,
                        std::optional<std::uint32_t> limit, Callback<QueryPage> done);
  TransportResult<QueryPage> query_page(const RoutingId& routing_id, std::optional<std::uint64_t> since,
                                        std::optional<std::uint32_t> limit);

  const NativeRelayClient& client() const { return client_; }
  const std::string& url() const { return client_.url(); }
  bool is_connected() const { return client_.is_connected(); }
  // The suppression signals of the heartbeat monitor; taken once by whoever
  // connected the adapter. Absent without a monitor.
  std::shared_ptr<SuppressionChannel> take_suppression_rx();
  // A copy of the monitor, for inspection.
  std::optional<HeartbeatMonitor> heartbeat_monitor() const;
  std::uint64_t cover_traffic_sent() const;

 // The heartbeat and cover-traffic state shared with their tasks.
  struct Tasks;

 private:
  NativeRelayAdapter(NativeRelayClient client, std::shared_ptr<Tasks> tasks);
  NativeRelayClient client_;
  std::shared_ptr<Tasks> tasks_;
  std::shared_ptr<SuppressionChannel> suppression_rx_;
};

}  // namespace qor::transport::native
