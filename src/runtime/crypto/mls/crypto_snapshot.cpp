#include "runtime/crypto/mls/crypto_snapshot.h"

namespace qor::runtime::crypto::mls::snapshot {

MlsCryptoSnapshot::~MlsCryptoSnapshot() {
  for (auto& [key, value] : mls_storage_entries) util::secure_wipe(value.data(), value.size());
  util::secure_wipe(signer_bytes.data(), signer_bytes.size());
  util::secure_wipe(wrapping_secret_key.data(), wrapping_secret_key.size());
  util::secure_wipe(receive_order.data(), receive_order.size());
}

tl::expected<util::SecretBytes, std::string> encode(const MlsCryptoSnapshot& snapshot) {
  auto bytes = record::to_secret_msgpack(snapshot);
  if (!bytes) return tl::unexpected(bytes.error().what());
  return std::move(*bytes);
}

tl::expected<MlsCryptoSnapshot, std::string> decode(util::ByteView bytes) {
  auto snapshot = record::from_msgpack<MlsCryptoSnapshot>(bytes);
  if (!snapshot) return tl::unexpected(snapshot.error().what());
  return std::move(*snapshot);
}

}  // namespace qor::runtime::crypto::mls::snapshot

namespace record {

using qor::runtime::crypto::mls::snapshot::RecvPosition;

Status Codec<RecvPosition>::read(msgpack::Reader& r, RecvPosition& out) {
  constexpr std::string_view what = "a tuple of size 3";
  auto f = r.peek_family();
  if (!f) return fail(f.error());
  if (*f != msgpack::Family::Array) return fail(type_error_here(r, what));
  auto n = r.enter_array();
  if (!n) return fail(n.error());
  if (*n != 3) return fail(invalid_length(*n, what));
  if (auto s = Codec<std::string>::read(r, out.sender); !s) return s;
  if (auto s = Codec<std::uint64_t>::read(r, out.epoch); !s) return s;
  if (auto s = Codec<std::uint64_t>::read(r, out.sequence); !s) return s;
  r.leave();
  return {};
}

// The crypto state only ever travels as MessagePack.
Status Codec<RecvPosition>::read_json(jsonio::Reader&, RecvPosition&) {
  return fail(custom("receive positions are not read from JSON"));
}

}  // namespace record
