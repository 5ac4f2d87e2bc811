#include "did/document.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "base58/base58.h"
#include "bytes/hex.h"
#include "primitives/primitives.h"

namespace qor::did {
namespace {

bool ends_with(std::string_view text, std::string_view tail) { return text.ends_with(tail); }
bool is_agent(const VerificationMethod& m) { return ends_with(m.id, "#agent"); }
bool is_active(const VerificationMethod& m) { return ends_with(m.id, "#active"); }

std::string_view after_last_hash(std::string_view id) {
  auto pos = id.rfind('#');
  return pos == std::string_view::npos ? id : id.substr(pos + 1);
}

// The number of a "retired-agent-{n}" fragment: digits with an optional
// leading '+', within 64 bits.
std::optional<std::uint64_t> retired_agent_number(std::string_view id) {
  constexpr std::string_view PREFIX = "retired-agent-";
  auto frag = after_last_hash(id);
  if (!frag.starts_with(PREFIX)) return std::nullopt;
  auto digits = frag.substr(PREFIX.size());
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

}  // namespace

std::string DidError::text() const {
  switch (kind) {
    case Kind::InvalidDid: return "invalid DID format: " + detail;
    case Kind::Serialization: return "document serialization error: " + detail;
    case Kind::Deserialization: return "DID document deserialization error: " + detail;
    case Kind::InvalidRelayUrl: return "invalid relay URL: " + detail;
    case Kind::AgentKeyAlreadyExists: return "agent key already exists in DID document";
    case Kind::AgentKeyNotFound: return "no agent key exists in DID document";
    case Kind::MultipleAgentKeys:
      return "DID document contains " + std::to_string(count) + " #agent verification methods, expected at most 1";
  }
  return {};
}

std::string multibase_encode(util::ByteView bytes) { return "z" + base58::encode(bytes); }

DidResult<PublicKey> decode_multibase_key(std::string_view text) {
  auto invalid = [](std::string detail) { return tl::unexpected(DidError{DidError::Kind::InvalidDid, std::move(detail)}); };
  if (text.empty() || text.front() != 'z') return invalid("multibase key must start with 'z' (base58btc)");
  auto decoded = base58::decode(text.substr(1));
  if (!decoded) return invalid("base58btc decode failed: base58btc decode error: " + decoded.error());
  if (decoded->size() != 32) return invalid("expected 32-byte key, got " + std::to_string(decoded->size()) + " bytes");
  if (!primitives::ed25519_point_decodes(*decoded)) {
    return invalid("multibase key payload is not a valid Ed25519 public key: Cannot decompress Edwards point");
  }
  PublicKey key;
  std::copy(decoded->begin(), decoded->end(), key.begin());
  return key;
}

VerificationMethod DidDocument::make_method(std::string_view fragment, util::ByteView key) const {
  return {id + "#" + std::string(fragment), std::string(ED25519_2020_TYPE), id, multibase_encode(key)};
}

DidDocument DidDocument::create(std::string_view did, util::ByteView identity_key, util::ByteView active_key,
                                const std::array<std::uint8_t, 32>& pre_rotation_commitment) {
  return create_with_agent_key(did, identity_key, active_key, pre_rotation_commitment, std::nullopt);
}

DidDocument DidDocument::create_with_agent_key(std::string_view did, util::ByteView identity_key,
                                               util::ByteView active_key,
                                               const std::array<std::uint8_t, 32>& pre_rotation_commitment,
                                               std::optional<util::ByteView> agent_key) {
  DidDocument doc;
  doc.context = {std::string(DID_CORE_CONTEXT), std::string(ED25519_2020_CONTEXT)};
  doc.id = std::string(did);
  doc.verification_method.push_back(doc.make_method("0", identity_key));
  doc.verification_method.push_back(doc.make_method("active", active_key));
  doc.authentication = {doc.id + "#active"};
  if (agent_key) {
    doc.verification_method.push_back(doc.make_method("agent", *agent_key));
    doc.authentication.push_back(doc.id + "#agent");
  }
  doc.assertion_method = doc.authentication;
  doc.service.push_back(
      {doc.id + "#pre-rotation", "PreRotationCommitment", "sha256:" + util::hex_encode(pre_rotation_commitment)});
  return doc;
}

DidResult<void> DidDocument::add_agent_key(util::ByteView agent_key) {
  if (has_agent_key()) return tl::unexpected(DidError{DidError::Kind::AgentKeyAlreadyExists, {}});
  verification_method.push_back(make_method("agent", agent_key));
  authentication.push_back(id + "#agent");
  assertion_method.push_back(id + "#agent");
  return {};
}

DidResult<void> DidDocument::remove_agent_key() {
  if (!has_agent_key()) return tl::unexpected(DidError{DidError::Kind::AgentKeyNotFound, {}});
  std::erase_if(verification_method, is_agent);
  auto agent_ref = [](const std::string& s) { return ends_with(s, "#agent"); };
  std::erase_if(authentication, agent_ref);
  std::erase_if(assertion_method, agent_ref);
  return {};
}

DidResult<void> DidDocument::rotate_agent_key(util::ByteView new_agent_key, std::uint64_t retirement_number) {
  if (!has_agent_key()) return tl::unexpected(DidError{DidError::Kind::AgentKeyNotFound, {}});
  for (auto& m : verification_method) {
    if (is_agent(m)) m.id = id + "#retired-agent-" + std::to_string(retirement_number);
  }
  verification_method.push_back(make_method("agent", new_agent_key));

  std::vector<std::pair<std::uint64_t, std::size_t>> retired;  // (number, position)
  for (std::size_t i = 0; i < verification_method.size(); ++i) {
    if (auto n = retired_agent_number(verification_method[i].id)) retired.emplace_back(*n, i);
  }
  if (retired.size() <= MAX_RETAINED_RETIRED_AGENT_KEYS) return {};
  std::stable_sort(retired.begin(), retired.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::size_t> drop;
  for (std::size_t i = MAX_RETAINED_RETIRED_AGENT_KEYS; i < retired.size(); ++i) drop.push_back(retired[i].second);
  std::sort(drop.rbegin(), drop.rend());
  for (auto pos : drop) verification_method.erase(verification_method.begin() + static_cast<std::ptrdiff_t>(pos));
  return {};
}

void DidDocument::retire_active_key(util::ByteView new_active_key, std::uint64_t retirement_number) {
  for (auto& m : verification_method) {
    if (is_active(m)) m.id = id + "#retired-" + std::to_string(retirement_number);
  }
  verification_method.push_back(make_method("active", new_active_key));
  authentication = {id + "#active"};
  assertion_method = {id + "#active"};
  if (has_agent_key()) {
    authentication.push_back(id + "#agent");
    assertion_method.push_back(id + "#agent");
  }
}

DidResult<void> DidDocument::add_relay_service(std::string_view url) {
  if (!url.starts_with("wss://")) {
    return tl::unexpected(
        DidError{DidError::Kind::InvalidRelayUrl, "URL must use wss:// scheme, got: " + std::string(url)});
  }
  if (!url.ends_with("/qor/v1")) {
    return tl::unexpected(
        DidError{DidError::Kind::InvalidRelayUrl, "URL must end with /qor/v1 path, got: " + std::string(url)});
  }
  auto n = std::ranges::count_if(service, [](const Service& s) { return s.type == "QORRelay"; });
  service.push_back({id + "#qor-relay-" + std::to_string(n + 1), "QORRelay", std::string(url)});
  return {};
}

void DidDocument::set_also_known_as(std::string alias) { also_known_as = {std::move(alias)}; }

void DidDocument::retire_operational_keys_for_migration() {
  auto operational = [](std::string_view ref) {
    auto frag = after_last_hash(ref);
    return frag == "active" || frag == "agent";
  };
  std::erase_if(verification_method, [&](const VerificationMethod& m) { return operational(m.id); });
  std::erase_if(authentication, operational);
  std::erase_if(assertion_method, operational);
}

bool DidDocument::has_agent_key() const { return std::ranges::any_of(verification_method, is_agent); }

const VerificationMethod* DidDocument::agent_verification_method() const {
  auto it = std::ranges::find_if(verification_method, is_agent);
  return it == verification_method.end() ? nullptr : &*it;
}

const VerificationMethod* DidDocument::verification_method_by_fragment(std::string_view fragment) const {
  const std::string tail = "#" + std::string(fragment);
  auto it = std::ranges::find_if(verification_method, [&](const auto& m) { return ends_with(m.id, tail); });
  return it == verification_method.end() ? nullptr : &*it;
}

std::vector<std::string> DidDocument::relay_service_urls() const {
  std::vector<std::string> out;
  for (const auto& s : service) {
    if (s.type == "QORRelay") out.push_back(s.service_endpoint);
  }
  return out;
}

const Service* DidDocument::pre_rotation_service() const {
  auto it = std::ranges::find_if(service, [](const Service& s) { return s.type == "PreRotationCommitment"; });
  return it == service.end() ? nullptr : &*it;
}

std::vector<std::pair<std::string, std::vector<std::string>>> DidDocument::broadcast_context_entries() const {
  constexpr std::string_view PREFIX = "qor:context:";
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const auto& s : service) {
    if (s.type != "QORBroadcastContext") continue;
    std::string_view endpoint = s.service_endpoint;
    if (!endpoint.starts_with(PREFIX)) continue;
    auto rest = endpoint.substr(PREFIX.size());
    auto q = rest.find('?');
    auto context_id = rest.substr(0, q);
    if (context_id.empty()) continue;
    std::vector<std::string> relays;
    if (q != std::string_view::npos) {
      auto query = rest.substr(q + 1);
      std::size_t start = 0;
      while (true) {
        auto amp = query.find('&', start);
        auto piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        if (piece.starts_with("relay=")) {
          relays.push_back(replace_all(replace_all(std::string(piece.substr(6)), "%3A", ":"), "%2F", "/"));
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
      }
    }
    out.emplace_back(std::string(context_id), std::move(relays));
  }
  return out;
}

std::string DidDocument::to_json() const { return record::Codec<DidDocument>::to_json(*this).dump(2); }

DidResult<DidDocument> DidDocument::from_json(std::string_view text) {
  auto doc = record::from_json<DidDocument>(text);
  if (!doc) return tl::unexpected(DidError{DidError::Kind::Deserialization, doc.error().message});
  return std::move(*doc);
}

std::string to_json(const DidRotationEvent& event) {
  using J = nlohmann::ordered_json;
  J proof = J::object();
  proof["signature"] = util::hex_encode(event.migration_proof.signature);
  proof["old_public_key"] = util::hex_encode(event.migration_proof.old_public_key);
  J out = J::object();
  out["old_did"] = event.old_did.as_str();
  out["new_did"] = event.new_did.as_str();
  out["migration_proof"] = std::move(proof);
  if (event.pre_rotation_proof) {
    J pre = J::object();
    pre["commitment"] = util::hex_encode(event.pre_rotation_proof->commitment);
    pre["revealed_key"] = util::hex_encode(event.pre_rotation_proof->revealed_key);
    out["pre_rotation_proof"] = std::move(pre);
  } else {
    out["pre_rotation_proof"] = nullptr;
  }
  out["rotated_at"] = event.rotated_at;
  return out.dump();
}

}  // namespace qor::did

namespace record {

void Codec<qor::did::DidDocument>::write(msgpack::Writer& w, const qor::did::DidDocument& v,
                                         const WriteOptions& o) {
  const bool aliases = !v.also_known_as.empty();
  const bool services = !v.service.empty();
  const bool named = o.form == Form::Named;
  const bool alias_slot = aliases || (services && !named);
  const std::size_t n = 5 + (alias_slot ? 1 : 0) + (services ? 1 : 0);
  named ? w.map_header(n) : w.array_header(n);
  auto put = [&](std::string_view name, const auto& value) {
    if (named) w.str(name);
    Codec<std::decay_t<decltype(value)>>::write(w, value, o);
  };
  put("@context", v.context);
  put("id", v.id);
  put("verificationMethod", v.verification_method);
  put("authentication", v.authentication);
  put("assertionMethod", v.assertion_method);
  // A positional form without aliases but with services still needs the slot.
  if (alias_slot) put("alsoKnownAs", v.also_known_as);
  if (services) put("service", v.service);
}

Json Codec<qor::did::DidDocument>::to_json(const qor::did::DidDocument& v) {
  Json j = Json::object();
  j["@context"] = Codec<std::vector<std::string>>::to_json(v.context);
  j["id"] = v.id;
  j["verificationMethod"] = Codec<std::vector<qor::did::VerificationMethod>>::to_json(v.verification_method);
  j["authentication"] = Codec<std::vector<std::string>>::to_json(v.authentication);
  j["assertionMethod"] = Codec<std::vector<std::string>>::to_json(v.assertion_method);
  if (!v.also_known_as.empty()) j["alsoKnownAs"] = Codec<std::vector<std::string>>::to_json(v.also_known_as);
  if (!v.service.empty()) j["service"] = Codec<std::vector<qor::did::Service>>::to_json(v.service);
  return j;
}

}  // namespace record
