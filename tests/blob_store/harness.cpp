#include "harness.h"

#include "bytes/hex.h"
#include "primitives/primitives.h"

namespace qor::transport::native::testing {

Id32 id_of(std::uint8_t tag, std::uint8_t fill) {
  Id32 id;
  id.fill(fill);
  id[0] = tag;
  return id;
}

std::string random_hex(std::size_t bytes) { return util::hex_encode(primitives::random_bytes(bytes)); }

TempDir::TempDir() : path_(std::filesystem::temp_directory_path() / ("qor-blob-" + random_hex(8))) {
  std::filesystem::create_directories(path_);
}
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}


std::vector<StoreKind> all_store_kinds() {
  using O = EqualTimeOrder;
  using H = HugeTimes;
  return {
      {"InMemory", false, O::LastStored, false, H::Saturate,
       [](Clock c) { return std::make_unique<InMemoryHarness>(c); }},
      {"Embedded", true, O::BlobId, false, H::Saturate,
       [](Clock c) { return std::make_unique<EmbeddedHarness>(c); }},
      {"Sqlite", true, O::Unspecified, true, H::Refuse, [](Clock c) { return std::make_unique<SqliteHarness>(c); }},
      {"Postgres", true, O::Unspecified, true, H::Cap, [](Clock c) { return std::make_unique<PostgresHarness>(c); }},
      {"S3", true, O::BlobId, false, H::Saturate, [](Clock c) { return std::make_unique<S3Harness>(c); }},
  };
}

StoreKind store_kind(const std::string& name) {
  for (auto& k : all_store_kinds()) {
    if (k.name == name) return k;
  }
  throw std::invalid_argument(name);
}

}  // namespace qor::transport::native::testing
