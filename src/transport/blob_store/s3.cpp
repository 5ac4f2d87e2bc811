#include "transport/blob_store/s3.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

#include "bytes/hex.h"

namespace qor::transport::native {

namespace s3_metadata {

std::optional<std::string> hex_fault(std::string_view text) {
  if (text.size() % 2 != 0) return std::string("Odd number of digits");
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) {
      return "Invalid character '" + std::string(1, text[i]) + "' at position " + std::to_string(i);
    }
  }
  return std::nullopt;
}

tl::expected<Id32, std::string> parse_hex_32(std::string_view text) {
  if (auto fault = hex_fault(text)) return tl::unexpected("invalid hex in metadata: " + *fault);
  auto bytes = util::hex_decode(text);
  if (!bytes) return tl::unexpected("invalid hex in metadata: " + bytes.error());
  if (bytes->size() != 32) return tl::unexpected("expected 32 bytes, got " + std::to_string(bytes->size()));
  Id32 out;
  std::memcpy(out.data(), bytes->data(), 32);
  return out;
}

namespace {

// Unsigned decimal: an optional '+', then digits only.
tl::expected<std::uint64_t, std::string> parse_unsigned(std::string_view text, std::uint64_t max) {
  if (text.empty()) return tl::unexpected(std::string("cannot parse integer from empty string"));
  std::string_view digits = text[0] == '+' ? text.substr(1) : text;
  if (digits.empty()) return tl::unexpected(std::string("invalid digit found in string"));
  std::uint64_t v = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return tl::unexpected(std::string("invalid digit found in string"));
    unsigned d = static_cast<unsigned>(c - '0');
    if (v > (max - d) / 10) overflow = true;
    if (!overflow) v = v * 10 + d;
  }
  if (overflow) return tl::unexpected(std::string("number too large to fit in target type"));
  return v;
}

}  // namespace

tl::expected<std::uint64_t, std::string> parse_u64(std::string_view text) {
  auto v = parse_unsigned(text, std::numeric_limits<std::uint64_t>::max());
  if (!v) return tl::unexpected("invalid u64 in metadata: " + v.error());
  return v;
}

tl::expected<std::uint32_t, std::string> parse_u32(std::string_view text) {
  auto v = parse_unsigned(text, std::numeric_limits<std::uint32_t>::max());
  if (!v) return tl::unexpected("invalid u32 in metadata: " + v.error());
  return static_cast<std::uint32_t>(*v);
}

}  // namespace s3_metadata

using namespace s3_metadata;

namespace {

std::string hex(const Id32& id) { return util::hex_encode(id); }

tl::expected<std::string, std::string> require_metadata(const s3::Metadata& m, const std::string& name) {
  auto it = m.find(name);
  if (it == m.end()) return tl::unexpected("missing metadata key: " + name);
  return it->second;
}

}  // namespace

struct S3BlobStore::Attributes {
  Id32 routing_id;
  Id32 blob_id;
  std::uint64_t stored_at;
  std::uint32_t blob_ttl;
  std::optional<Id32> recipient_hint;
};

namespace {

tl::expected<S3BlobStore::Attributes, std::string> metadata_from_response(const s3::Metadata& m) {
  S3BlobStore::Attributes a;
  auto field = [&](const char* name) { return require_metadata(m, name); };
  auto routing = field("routing_id").and_then(parse_hex_32);
  if (!routing) return tl::unexpected(routing.error());
  auto blob = field("blob_id").and_then(parse_hex_32);
  if (!blob) return tl::unexpected(blob.error());
  auto ttl = field("blob_ttl").and_then([](const std::string& s) { return parse_u32(s); });
  if (!ttl) return tl::unexpected(ttl.error());
  auto stored_at = field("stored_at").and_then([](const std::string& s) { return parse_u64(s); });
  if (!stored_at) return tl::unexpected(stored_at.error());
  a.routing_id = *routing;
  a.blob_id = *blob;
  a.blob_ttl = *ttl;
  a.stored_at = *stored_at;
  if (auto it = m.find("recipient_hint"); it != m.end()) {
    auto hint = parse_hex_32(it->second);
    if (!hint) return tl::unexpected(hint.error());
    a.recipient_hint = *hint;
  }
  return a;
}

}  // namespace

S3BlobStore::S3BlobStore(std::shared_ptr<s3::Client> client, std::string bucket, std::string key_prefix,
                         Clock clock)
    : client_(std::move(client)), bucket_(std::move(bucket)), key_prefix_(std::move(key_prefix)),
      clock_(std::move(clock)) {}

std::string S3BlobStore::blob_key(const Id32& blob_id) const { return key_prefix_ + "/blobs/" + hex(blob_id); }

std::string S3BlobStore::routing_key(const Id32& routing_id, const Id32& blob_id) const {
  return key_prefix_ + "/routing/" + hex(routing_id) + "/" + hex(blob_id);
}

std::string S3BlobStore::expiry_key(std::uint64_t expires_at, const Id32& blob_id) const {
  char time[21];
  std::snprintf(time, sizeof time, "%020llu", static_cast<unsigned long long>(expires_at));
  return key_prefix_ + "/expiry/" + time + "/" + hex(blob_id);
}

StorageResult<StoredBlob> S3BlobStore::store(Id32 routing_id, Id32 blob_id, std::optional<Id32> recipient_hint,
                                             std::uint32_t blob_ttl, util::Bytes blob) {
  const std::uint64_t stored_at = (*clock_)();
  const std::uint64_t expires_at = expiry_time(stored_at, blob_ttl);
  s3::Metadata meta{{"routing_id", hex(routing_id)},
                    {"blob_id", hex(blob_id)},
                    {"blob_ttl", std::to_string(blob_ttl)},
                    {"stored_at", std::to_string(stored_at)},
                    {"expires_at", std::to_string(expires_at)}};
  if (recipient_hint) meta["recipient_hint"] = hex(*recipient_hint);

  const auto bkey = blob_key(blob_id);
  // A live blob keeps its object. S3 has no conditional put here, so two
  // stores of one new id racing each other may both write; the later wins.
  auto head = client_->head_object(bucket_, bkey);
  if (!head && head.error().kind != s3::Error::Kind::NotFound)
    return internal_error("S3 head failed for " + bkey + ": " + head.error().description);
  if (head && *head) {
    auto attrs = metadata_from_response(**head);
    if (attrs && expiry_time(attrs->stored_at, attrs->blob_ttl) > stored_at)
      return tl::unexpected(StorageError::already_stored(attrs->routing_id));
  }
  if (auto r = client_->put_object(bucket_, bkey, blob, meta); !r) {
    return internal_error("S3 put blob failed for " + bkey + ": " + r.error().description);
  }
  const auto rkey = routing_key(routing_id, blob_id);
  if (auto r = client_->put_object(bucket_, rkey, {}, {{"stored_at", std::to_string(stored_at)}}); !r) {
    return internal_error("S3 put routing index failed for " + rkey + ": " + r.error().description);
  }
  const auto ekey = expiry_key(expires_at, blob_id);
  if (auto r = client_->put_object(bucket_, ekey, {}, {{"routing_id", hex(routing_id)}}); !r) {
    return internal_error("S3 put expiry index failed for " + ekey + ": " + r.error().description);
  }
  return StoredBlob{routing_id, blob_id, recipient_hint, blob_ttl, stored_at, std::move(blob)};
}

// The blob object's parsed attributes and body; none when the object is missing.
StorageResult<std::optional<std::pair<S3BlobStore::Attributes, util::Bytes>>> S3BlobStore::fetch(
    const std::string& key) {
  using Found = std::optional<std::pair<Attributes, util::Bytes>>;
  auto obj = client_->get_object(bucket_, key);
  if (!obj) {
    if (obj.error().kind == s3::Error::Kind::NoSuchKey) return Found{};
    if (obj.error().kind == s3::Error::Kind::BodyRead) {
      return internal_error("S3 body read failed for " + key + ": " + obj.error().description);
    }
    return internal_error("S3 get failed for " + key + ": " + obj.error().description);
  }
  auto attrs = metadata_from_response(obj->metadata.value_or(s3::Metadata{}));
  if (!attrs) return internal_error(attrs.error());
  return Found{std::pair{*attrs, std::move(obj->body)}};
}

StorageResult<std::optional<StoredBlob>> S3BlobStore::get(const Id32& blob_id) {
  auto found = fetch(blob_key(blob_id));
  if (!found) return tl::unexpected(found.error());
  if (!*found) return std::optional<StoredBlob>{};
  auto& [a, body] = **found;
  const std::uint64_t now = (*clock_)();
  if (expiry_time(a.stored_at, a.blob_ttl) <= now) return std::optional<StoredBlob>{};
  return std::optional<StoredBlob>{StoredBlob{a.routing_id, a.blob_id, a.recipient_hint, a.blob_ttl, a.stored_at,
                                              std::move(body)}};
}

StorageResult<std::vector<StoredBlob>> S3BlobStore::query(const Id32& routing_id, std::optional<std::uint64_t> since,
                                                          std::uint32_t limit) {
  const std::string prefix = key_prefix_ + "/routing/" + hex(routing_id) + "/";
  std::vector<std::string> rests;
  std::optional<std::string> token;
  for (;;) {
    auto page = client_->list_objects_v2(bucket_, prefix, token);
    if (!page) return internal_error("S3 list failed for prefix " + prefix + ": " + page.error().description);
    for (const auto& key : page->keys) {
      if (key && key->starts_with(prefix) && key->size() > prefix.size()) rests.push_back(key->substr(prefix.size()));
    }
    // A truncated page without a token cannot be continued; stop rather than start over.
    if (!page->is_truncated || !page->next_continuation_token) break;
    token = page->next_continuation_token;
  }

  // The attributes first (HEAD, no body), then the bodies of the first
  // `limit` only: a query never holds more than `limit` blobs.
  const std::uint64_t now = (*clock_)();
  std::vector<Attributes> live;
  for (const auto& rest : rests) {
    if (auto fault = hex_fault(rest)) return internal_error("invalid blob_id hex in routing index: " + *fault);
    auto decoded = util::hex_decode(rest);
    if (!decoded) return internal_error("invalid blob_id hex in routing index: " + decoded.error());
    if (decoded->size() != 32) return internal_error("blob_id in routing index is not 32 bytes");
    Id32 id;
    std::memcpy(id.data(), decoded->data(), 32);
    const auto key = blob_key(id);
    auto head = client_->head_object(bucket_, key);
    if (!head) {
      if (head.error().kind == s3::Error::Kind::NotFound) continue;
      return internal_error("S3 head failed for " + key + ": " + head.error().description);
    }
    if (!*head) continue;
    auto a = metadata_from_response(**head);
    if (!a) return internal_error(a.error());
    // An index entry left by an earlier storing under another routing id.
    if (a->routing_id != routing_id) continue;
    if (expiry_time(a->stored_at, a->blob_ttl) <= now) continue;
    if (since && a->stored_at <= *since) continue;
    live.push_back(*a);
  }
  // Listing order is by blob id, so equal times stay in blob id order.
  std::stable_sort(live.begin(), live.end(),
                   [](const Attributes& x, const Attributes& y) { return x.stored_at < y.stored_at; });
  if (live.size() > limit) live.resize(limit);

  std::vector<StoredBlob> out;
  for (const auto& chosen : live) {
    auto found = fetch(blob_key(chosen.blob_id));
    if (!found) return tl::unexpected(found.error());
    if (!*found) continue;  // deleted meanwhile
    auto& [a, body] = **found;
    if (a.routing_id != routing_id || expiry_time(a.stored_at, a.blob_ttl) <= now) continue;
    out.push_back(StoredBlob{a.routing_id, a.blob_id, a.recipient_hint, a.blob_ttl, a.stored_at, std::move(body)});
  }
  return out;
}

StorageResult<bool> S3BlobStore::delete_blob(const Id32& blob_id) {
  const auto bkey = blob_key(blob_id);
  auto head = client_->head_object(bucket_, bkey);
  if (!head) {
    if (head.error().kind == s3::Error::Kind::NotFound) return false;
    return internal_error("S3 head failed for " + bkey + ": " + head.error().description);
  }
  const s3::Metadata meta = head->value_or(s3::Metadata{});
  auto routing = require_metadata(meta, "routing_id").and_then(parse_hex_32);
  if (!routing) return internal_error(routing.error());
  auto expires = require_metadata(meta, "expires_at").and_then([](const std::string& s) { return parse_u64(s); });
  if (!expires) return internal_error(expires.error());

  for (const auto& key : {bkey, routing_key(*routing, blob_id), expiry_key(*expires, blob_id)}) {
    if (auto r = client_->delete_object(bucket_, key); !r) {
      return internal_error("S3 delete failed for " + key + ": " + r.error().description);
    }
  }
  return true;
}

StorageResult<std::uint64_t> S3BlobStore::purge_expired() {
  const std::uint64_t now = (*clock_)();
  const std::string prefix = key_prefix_ + "/expiry/";
  struct Candidate {
    Id32 blob_id;
    std::uint64_t expires_at;
    Id32 routing_id;
  };
  std::vector<Candidate> candidates;
  std::optional<std::string> token;
  bool done = false;
  while (!done) {
    auto page = client_->list_objects_v2(bucket_, prefix, token);
    if (!page) return internal_error("S3 list failed for prefix " + prefix + ": " + page.error().description);
    for (const auto& key : page->keys) {
      if (!key || !key->starts_with(prefix)) continue;
      std::string_view rest = std::string_view(*key).substr(prefix.size());
      auto slash = rest.find('/');
      if (slash == std::string_view::npos || rest.find('/', slash + 1) != std::string_view::npos) continue;
      auto time = parse_u64(rest.substr(0, slash));
      if (!time) continue;
      if (*time > now) {
        done = true;  // keys are in time order: nothing later is due
        break;
      }
      auto id = parse_hex_32(rest.substr(slash + 1));
      if (!id) continue;
      auto head = client_->head_object(bucket_, *key);
      if (!head || !*head) continue;
      auto it = (*head)->find("routing_id");
      if (it == (*head)->end()) continue;
      auto routing = parse_hex_32(it->second);
      if (!routing) continue;
      candidates.push_back({*id, *time, *routing});
    }
    if (done || !page->is_truncated || !page->next_continuation_token) break;
    token = page->next_continuation_token;
  }

  std::uint64_t purged = 0;
  for (const auto& c : candidates) {
    // A blob stored again since this entry was written carries a later expiry
    // (or another routing id) in its own metadata: then only the stale index
    // objects go, and the blob stays until its own time.
    const auto bkey = blob_key(c.blob_id);
    auto head = client_->head_object(bucket_, bkey);
    if (!head && head.error().kind != s3::Error::Kind::NotFound) continue;
    std::optional<std::uint64_t> current_expiry;
    std::optional<Id32> current_routing;
    if (head && *head) {
      auto e = require_metadata(**head, "expires_at").and_then([](const std::string& s) { return parse_u64(s); });
      auto r = require_metadata(**head, "routing_id").and_then(parse_hex_32);
      if (e) current_expiry = *e;
      if (r) current_routing = *r;
    }
    const bool blob_present = head.has_value();
    const bool stale = blob_present && current_expiry && *current_expiry > now;
    if (!stale) {
      ++purged;
      (void)client_->delete_object(bucket_, bkey);
    }
    if (!stale || current_routing != c.routing_id) (void)client_->delete_object(bucket_, routing_key(c.routing_id, c.blob_id));
    (void)client_->delete_object(bucket_, expiry_key(c.expires_at, c.blob_id));
  }
  return purged;
}

}  // namespace qor::transport::native
