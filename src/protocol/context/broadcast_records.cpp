#include "protocol/context/broadcast_records.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "bytes/secret_bytes.h"

namespace qor::protocol::context::broadcast {

namespace {
using KeyArray = std::array<std::uint8_t, 32>;

// Clears a temporary copy of key bytes.
struct Wiper {
  KeyArray& bytes;
  ~Wiper() { util::secure_wipe(bytes.data(), bytes.size()); }
};
}  // namespace

std::string_view to_text(BroadcastAdmission admission) { return record::variant_name(admission); }

void BroadcastKeyCodec::write(msgpack::Writer& w, const BroadcastKeyBytes& v, const record::WriteOptions&) {
  w.array_header(v.bytes().size());
  for (std::uint8_t b : v.bytes()) w.uint(b);
}

record::Status BroadcastKeyCodec::read(msgpack::Reader& r, BroadcastKeyBytes& out) {
  KeyArray tmp{};
  Wiper wipe{tmp};
  if (auto s = record::Codec<KeyArray>::read(r, tmp); !s) return s;
  out = BroadcastKeyBytes(tmp);
  return {};
}

record::Json BroadcastKeyCodec::to_json(const BroadcastKeyBytes& v) { return record::Codec<KeyArray>::to_json(v.bytes()); }

record::Status BroadcastKeyCodec::read_json(jsonio::Reader& r, BroadcastKeyBytes& out) {
  KeyArray tmp{};
  Wiper wipe{tmp};
  if (auto s = record::Codec<KeyArray>::read_json(r, tmp); !s) return s;
  out = BroadcastKeyBytes(tmp);
  return {};
}

tl::expected<std::string, std::string> to_json(const SealedBroadcastKey& key) {
  auto text = record::to_json_string(key);
  if (!text) return tl::unexpected(text.error().message);
  return *text;
}

tl::expected<SealedBroadcastKey, std::string> sealed_broadcast_key_from_json(std::string_view text) {
  auto key = record::from_json<SealedBroadcastKey>(text);
  if (!key) return tl::unexpected(key.error().message);
  // The record is read whole first (syntax, types, duplicates, missing
  // members); then a member that names no field refuses it.
  auto value = nlohmann::ordered_json::parse(text, nullptr, false);
  if (value.is_object()) {
    static constexpr auto names = record::field_names<SealedBroadcastKey>();
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (std::find(names.begin(), names.end(), it.key()) == names.end()) {
        return tl::unexpected("unknown field `" + it.key() +
                              "`, expected one of `enc`, `ct`, `epoch`, `author_did`, `context_id`");
      }
    }
  }
  return *key;
}

}  // namespace qor::protocol::context::broadcast
