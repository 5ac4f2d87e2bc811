#include "identity/relay_client/relay_client_channels.h"

#include <algorithm>

#include "protocol/envelope/outer.h"
#include "transport/client/adapter.h"

namespace qor::identity {

namespace relay_client_channels_cpp {

using transport::native::NativeRelayAdapter;

// Pages of one query answer read before giving up on a flooded routing id.
constexpr int MAX_PAGES = 16;

class AdapterChannel final : public RelayBlobChannel {
 public:
  explicit AdapterChannel(std::shared_ptr<NativeRelayAdapter> adapter) : adapter_(std::move(adapter)) {}

  tl::expected<void, std::string> publish(const RoutingId& routing_id, util::ByteView blob,
                                          std::uint32_t ttl_secs) override {
    auto envelope = protocol::envelope::outer::create_outer_envelope(
        util::ByteView(routing_id.data(), routing_id.size()), std::nullopt, ttl_secs, util::Bytes(blob.begin(), blob.end()));
    if (!envelope) return tl::unexpected(envelope.error().message());
    auto sent = adapter_->send(*envelope);
    if (!sent) return tl::unexpected(sent.error().to_string());
    return {};
  }

  tl::expected<std::vector<util::Bytes>, std::string> query(const RoutingId& routing_id) override {
    std::vector<util::Bytes> out;
    std::optional<std::uint64_t> since;
    for (int page_no = 0; page_no < MAX_PAGES; ++page_no) {
      auto page = adapter_->query_page(routing_id, since, std::nullopt);
      if (!page) return tl::unexpected(page.error().to_string());
      for (auto& e : page->envelopes) {
        if (!std::equal(e.routing_id.begin(), e.routing_id.end(), routing_id.begin(), routing_id.end())) continue;
        out.push_back(std::move(e.encrypted_blob));
      }
      // A short page is the whole answer; a full one may have more after it.
      if (page->records < 100 || !page->last_stored_at || page->last_stored_at == since) break;
      since = page->last_stored_at;
    }
    return out;
  }

 private:
  std::shared_ptr<NativeRelayAdapter> adapter_;
};

}  // namespace relay_client_channels_cpp

RelayClientChannels::RelayClientChannels(transport::native::ClientOptions options,
                                         transport::relay::RelayUrlSource source)
    : options_(std::move(options)), source_(source) {}

RelayClientChannels::~RelayClientChannels() = default;

tl::expected<std::shared_ptr<RelayBlobChannel>, std::string> RelayClientChannels::channel(const std::string& url) {
  {
    std::lock_guard lock(mu_);
    if (auto it = adapters_.find(url); it != adapters_.end() && it->second->is_connected()) {
      return std::make_shared<relay_client_channels_cpp::AdapterChannel>(it->second);
    }
  }
  auto adapter = transport::native::NativeRelayAdapter::connect_sourced(url, source_, std::nullopt, options_);
  if (!adapter) return tl::unexpected(adapter.error().to_string());
  std::shared_ptr<transport::native::NativeRelayAdapter> shared(std::move(*adapter));
  {
    std::lock_guard lock(mu_);
    adapters_[url] = shared;
  }
  return std::make_shared<relay_client_channels_cpp::AdapterChannel>(shared);
}

}  // namespace qor::identity
