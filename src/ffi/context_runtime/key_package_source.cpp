#include "ffi/context_runtime/key_package_source.h"

#include "ffi/context_runtime/road.h"
#include "runtime/executor/asio.h"

namespace qor::ffi::context_runtime {

namespace asio = boost::asio;
namespace lc = qor::runtime::lifecycle;
using protocol::context::ContextError;

namespace {

template <class T>
lc::Result<T> key_package_block(qor::runtime::executor::Runtime& rt, asio::awaitable<lc::Result<T>> task) {
  auto r = qor::runtime::executor::block_on(rt, std::move(task));
  if (!r)
    return tl::unexpected(ContextError::invalid_state(
        r.error() == qor::runtime::executor::BlockOnError::OnWorker
            ? "key packages cannot be waited for on a runtime worker thread"
            : "the runtime is shut down"));
  return std::move(*r);
}

}  // namespace

qor::runtime::key_packages::Result<void> RoadKeyPackagePublisher::publish_key_package(std::string_view identity,
                                                                                    util::ByteView key_package) {
  return road_->put_key_package(identity, key_package);
}

lc::Result<lc::KeyPackageOffer> StoreKeyPackageSource::reserve(std::string_view identity) {
  auto reserving = stores_->reserve_key_package(std::string(identity));
  auto reserved = key_package_block(*rt_, std::move(reserving));
  if (!reserved) return tl::unexpected(reserved.error());
  return lc::KeyPackageOffer{reserved->id, std::move(reserved->key_package)};
}

lc::Result<qor::mls::group::QorMlsGroup> StoreKeyPackageSource::confirm(std::string_view identity,
                                                                        std::string_view reservation_id,
                                                                        util::ByteView welcome) {
  auto confirming = stores_->confirm_reservation(std::string(identity), std::string(reservation_id),
                                                 util::Bytes(welcome.begin(), welcome.end()));
  return key_package_block(*rt_, std::move(confirming));
}

asio::awaitable<lc::Result<qor::mls::group::QorMlsGroup>> StoreKeyPackageSource::confirm_async(
    qor::runtime::executor::Runtime&, std::string identity, std::string reservation_id, util::Bytes welcome) {
  auto confirming = stores_->confirm_reservation(std::move(identity), std::move(reservation_id), std::move(welcome));
  co_return co_await std::move(confirming);
}

}  // namespace qor::ffi::context_runtime
