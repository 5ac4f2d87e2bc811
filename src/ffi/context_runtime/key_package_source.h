#pragma once
// The key packages of an instance's identities as the lifecycle takes them:
// reserved from, and confirmed through, each identity's key-package store
// (durable reservations, single use across restarts), and published on the
// relay under the identity's key-package address so that an inviter can
// fetch one without the invitee handing it over.
#include <memory>
#include <string>
#include <string_view>

#include "runtime/key_packages/stores.h"
#include "runtime/lifecycle/services.h"

namespace qor::ffi::context_runtime {

class RoadTransport;

// How long a published key package waits on the relay.
inline constexpr std::uint32_t KEY_PACKAGE_TTL_SECS = 3600;

// The stores publish through the instance's road (a relay or nothing).
class RoadKeyPackagePublisher final : public qor::runtime::key_packages::KeyPackagePublisher {
 public:
  explicit RoadKeyPackagePublisher(std::shared_ptr<RoadTransport> road) : road_(std::move(road)) {}
  qor::runtime::key_packages::Result<void> publish_key_package(std::string_view identity,
                                                               util::ByteView key_package) override;

 private:
  std::shared_ptr<RoadTransport> road_;
};

class StoreKeyPackageSource final : public qor::runtime::lifecycle::KeyPackageSource {
 public:
  StoreKeyPackageSource(qor::runtime::executor::Runtime& rt,
                        std::shared_ptr<qor::runtime::key_packages::KeyPackageStores> stores)
      : rt_(&rt), stores_(std::move(stores)) {}

  // Blocking; refused on a runtime worker thread.
  qor::runtime::lifecycle::Result<qor::runtime::lifecycle::KeyPackageOffer> reserve(std::string_view identity) override;
  qor::runtime::lifecycle::Result<qor::mls::group::QorMlsGroup> confirm(std::string_view identity,
                                                                        std::string_view reservation_id,
                                                                        util::ByteView welcome) override;
  boost::asio::awaitable<qor::runtime::lifecycle::Result<qor::mls::group::QorMlsGroup>> confirm_async(
      qor::runtime::executor::Runtime& rt, std::string identity, std::string reservation_id,
      util::Bytes welcome) override;

 private:
  qor::runtime::executor::Runtime* rt_;
  std::shared_ptr<qor::runtime::key_packages::KeyPackageStores> stores_;
};

}  // namespace qor::ffi::context_runtime
