#include "runtime/context/state/snapshot.h"

#include <algorithm>

#include "bytes/hex.h"
#include "jcs/jcs.h"
#include "msgpack/describe.h"

namespace qor::runtime::context::state {

namespace {
constexpr std::uint32_t REQUIRED_POSITIONS[] = {0, 2, 3, 4, 5, 7};
constexpr std::uint32_t MIN_POSITIONAL = 8;
}  // namespace

record::Result<util::Bytes> encode_snapshot(const ContextSnapshot& s, const record::WriteOptions& options) {
  return record::to_msgpack(s, options);
}

record::Result<ContextSnapshot> decode_snapshot(util::ByteView bytes) {
  msgpack::Reader r(bytes, msgpack::Reader::DEFAULT_DEPTH);
  // A short positional form is refused naming the first required position it
  // lacks, rather than its own length.
  if (auto f = r.peek_family(); f && *f == msgpack::Family::Array) {
    msgpack::Reader probe = r;
    auto n = probe.enter_array();
    if (n && *n < MIN_POSITIONAL) {
      std::uint32_t missing = MIN_POSITIONAL - 1;
      for (auto p : REQUIRED_POSITIONS) {
        if (p >= *n) {
          missing = p;
          break;
        }
      }
      return record::fail(record::invalid_length(missing, record::struct_len_expecting("ContextSnapshot", 54)));
    }
  }
  ContextSnapshot out;
  if (auto s = record::read_msgpack(r, out); !s) return record::fail(s.error());
  return out;
}

tl::expected<util::Bytes, std::string> canonical_snapshot_json(const ContextSnapshot& s) { return jcs::to_vec(s); }

record::Result<ContextSnapshot> snapshot_from_json(std::string_view text) {
  return record::from_json<ContextSnapshot>(text);
}

record::Json nonce_keyed_map_codec::to_json(const Map& m) {
  record::Json j = record::Json::object();
  for (const auto& [k, v] : m) j[util::hex_encode(k)] = v;
  return j;
}

record::Status nonce_keyed_map_codec::read_json(jsonio::Reader& r, Map& out) {
  out.clear();
  auto kind = r.peek();
  if (!kind) return record::fail(kind.error());
  if (*kind != jsonio::Kind::Object) return record::fail(record::json_type_error(r, "a map"));
  if (auto s = r.begin_object(); !s) return s;
  while (true) {
    auto key = r.next_key();
    if (!key) return record::fail(key.error());
    if (!*key) return {};
    auto bytes = util::hex_decode(**key);
    if (!bytes) {
      return record::fail(record::custom("invalid hex map key " + msgpack::quote_debug(**key) + ": " + bytes.error()));
    }
    if (bytes->size() != 16) {
      return record::fail(record::custom("expected 16-byte map key, got " + std::to_string(bytes->size()) + " bytes"));
    }
    Nonce16 nonce{};
    std::copy(bytes->begin(), bytes->end(), nonce.begin());
    std::uint64_t v = 0;
    if (auto s = record::Codec<std::uint64_t>::read_json(r, v); !s) return s;
    out.insert_or_assign(nonce, v);
  }
}

}  // namespace qor::runtime::context::state
