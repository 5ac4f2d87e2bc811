#pragma once
// Keyed identities and a token minter for capability-token tests.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "primitives/primitives.h"
#include "protocol/ucan/nonce.h"
#include "protocol/ucan/token.h"
#include "protocol/ucan/validate.h"

namespace qor::protocol::crypto::ucan::testing {

inline constexpr std::uint64_t NOW = 1'700'000'000;

struct Party {
  std::string did;
  primitives::Ed25519KeyPair active = primitives::ed25519_generate();
  primitives::Ed25519KeyPair agent = primitives::ed25519_generate();
};

struct World {
  std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>(NOW * 1000);
  validate::InMemoryDidResolver dids;
  std::map<std::string, Party> parties;

  const Party& party(const std::string& name) {
    auto it = parties.find(name);
    if (it != parties.end()) return it->second;
    Party p;
    p.did = "did:dht:" + name;
    dids.add(p.did, "#active", p.active.public_key);
    dids.add(p.did, "#agent", p.agent.public_key);
    return parties.emplace(name, std::move(p)).first->second;
  }

  struct TokenPlan {
    std::string iss, aud;
    std::vector<std::string> with;  // capability URIs
    std::vector<std::string> prf;
    std::uint64_t exp = NOW + 3600;
    std::optional<std::uint64_t> nbf;
    std::optional<std::string> kid;
    std::optional<nlohmann::json> fct;
    std::optional<InvocationCaveats> nb;
    std::optional<std::string> nnc;
    std::optional<std::string> can;  // default: the URI's action
  };

  UcanPayload payload(const TokenPlan& s) {
    UcanPayload p;
    p.iss = party(s.iss).did;
    p.aud = party(s.aud).did;
    p.exp = s.exp;
    p.nbf = s.nbf;
    p.nnc = s.nnc ? *s.nnc : nonce::generate_nonce(*clock);
    for (const auto& w : s.with) p.att.push_back({w, s.can ? *s.can : w.substr(w.rfind(':') + 1)});
    p.prf = s.prf;
    p.fct = s.fct;
    p.nb = s.nb;
    return p;
  }

  UcanToken mint(const TokenPlan& s) {
    const Party& issuer = party(s.iss);
    const auto& key = s.kid == std::optional<std::string>("#agent") ? issuer.agent : issuer.active;
    auto header = s.kid ? UcanHeader::with_kid(*s.kid) : UcanHeader::make();
    auto text = encode_signed(header, payload(s), key.secret.view()).value();
    return validate::parse_ucan(text).value();
  }
};

}  // namespace qor::protocol::crypto::ucan::testing
