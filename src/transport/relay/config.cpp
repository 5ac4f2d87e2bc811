#include "transport/relay/config.h"

namespace qor::transport::relay {

std::uint64_t next_owner_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

}  // namespace qor::transport::relay
