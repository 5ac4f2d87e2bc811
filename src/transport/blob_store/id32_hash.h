#pragma once
#include <cstring>

#include "transport/blob_store/blob_storage.h"

namespace qor::transport::native {

// Ids are hashes or random values already, so their first bytes spread well.
struct Id32Hash {
  std::size_t operator()(const Id32& id) const noexcept {
    std::size_t h;
    std::memcpy(&h, id.data(), sizeof h);
    return h;
  }
};

}  // namespace qor::transport::native
