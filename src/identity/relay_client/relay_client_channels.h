#pragma once
// The relay layer of DID publication over the project's relay client: one
// connection per relay URL, opened on first use and again when it dropped.
// A DID record travels as the blob of an outer envelope under the DID's
// routing id. Blocking; never call from a runtime worker.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "identity/relay_layer.h"
#include "transport/client/client.h"
#include "transport/protocol/relay_url.h"

namespace qor::transport::native {
class NativeRelayAdapter;
}

namespace qor::identity {

class RelayClientChannels final : public RelayChannelProvider {
 public:
  explicit RelayClientChannels(transport::native::ClientOptions options = {},
                               transport::relay::RelayUrlSource source = transport::relay::RelayUrlSource::Explicit);
  ~RelayClientChannels() override;

  tl::expected<std::shared_ptr<RelayBlobChannel>, std::string> channel(const std::string& url) override;

 private:
  transport::native::ClientOptions options_;
  transport::relay::RelayUrlSource source_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<transport::native::NativeRelayAdapter>> adapters_;
};

}  // namespace qor::identity
