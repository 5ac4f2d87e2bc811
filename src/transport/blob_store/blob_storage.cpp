#include "transport/blob_store/blob_storage.h"

#include <chrono>

namespace qor::transport::native {

std::string StorageError::to_string() const {
  if (kind_ == Kind::StorageFull) return "storage full";
  if (kind_ == Kind::AlreadyStored) return "blob already stored";
  return "internal error: " + detail_;
}

Clock system_clock() {
  return make_clock([] {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    return secs < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(secs);
  });
}

Clock make_clock(ClockFn fn) { return std::make_shared<const ClockFn>(std::move(fn)); }

}  // namespace qor::transport::native
