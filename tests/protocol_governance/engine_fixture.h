#pragma once
// Members with real Ed25519 keys, a directory of published keys behind the
// engines' key resolver, and a manual clock that the governance context reads.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clock/clock.h"
#include "primitives/primitives.h"
#include "protocol/governance/engine.h"
#include "protocol/governance/engine_state.h"

namespace engine_fixture {

namespace gov = qor::protocol::context::governance;
using qor::did::DID;

inline constexpr std::uint64_t T0 = 1'700'000'000;

struct Member {
  primitives::Ed25519KeyPair keys = primitives::ed25519_generate();
  qor::did::PublicKey public_key() const {
    qor::did::PublicKey k{};
    std::copy(keys.public_key.begin(), keys.public_key.end(), k.begin());
    return k;
  }
  DID did() const { return qor::did::did_from_ed25519_public_key(public_key()); }
  util::ByteView key() const { return keys.secret.view(); }
};

struct World {
  std::vector<Member> members;
  Member outsider;
  std::shared_ptr<std::map<DID, qor::did::PublicKey>> directory = std::make_shared<std::map<DID, qor::did::PublicKey>>();
  std::shared_ptr<qor::clock::ManualClock> clock = std::make_shared<qor::clock::ManualClock>();

  explicit World(std::size_t n) : members(n) {
    for (const auto& m : members) (*directory)[m.did()] = m.public_key();
    (*directory)[outsider.did()] = outsider.public_key();
    clock->set_secs(T0);
  }
  gov::KeyResolver resolver() const {
    return [dir = directory](const DID& d, qor::did::SigningKeyId which) -> std::optional<qor::did::PublicKey> {
      if (which != qor::did::SigningKeyId::Active) return std::nullopt;
      auto it = dir->find(d);
      if (it == dir->end()) return std::nullopt;
      return it->second;
    };
  }
  std::vector<DID> dids() const {
    std::vector<DID> out;
    for (const auto& m : members) out.push_back(m.did());
    return out;
  }
  const Member& operator[](std::size_t i) const { return members[i]; }
  gov::GovernanceContext ctx() const {
    gov::GovernanceContext c;
    c.epoch = 4;
    c.context_id = std::string(64, 'a');
    for (const auto& m : members) c.members.emplace_back(m.did(), "member");
    c.now = clock->now_secs();
    return c;
  }
};

inline gov::GovernanceAction extend(std::uint64_t secs = 3600) { return gov::action::ExtendTtl{secs}; }

inline bool is(const gov::ProposalStatus& s, const gov::ProposalStatus& want) { return s == want; }
inline const gov::ProposalStatus APPROVED = gov::ProposalStatus::Approved{};
inline const gov::ProposalStatus PENDING = gov::ProposalStatus::Pending{};
inline const gov::ProposalStatus EXPIRED = gov::ProposalStatus::Expired{};
inline gov::ProposalStatus rejected(gov::RejectionReason r) { return gov::ProposalStatus::Rejected{std::move(r)}; }

// Both engines give the same results for the same calls.
inline void expect_same(const gov::GovernanceResult<gov::StatusOutcome>& a,
                        const gov::GovernanceResult<gov::StatusOutcome>& b) {
  ASSERT_EQ(a.has_value(), b.has_value());
  if (a) {
    EXPECT_EQ(a->status, b->status);
    EXPECT_EQ(a->events, b->events);
  } else {
    EXPECT_EQ(a.error(), b.error());
  }
}

// The engine's state through both MessagePack forms and back into an engine.
inline std::unique_ptr<gov::GovernanceEngine> round_trip(const gov::GovernanceEngine& engine, const World& w) {
  auto state = gov::engine_state(engine);
  for (auto form : {record::Form::Named, record::Form::Positional}) {
    auto bytes = record::to_msgpack(state, {form});
    EXPECT_TRUE(bytes);
    auto back = record::from_msgpack<gov::GovernanceEngineState>(*bytes);
    EXPECT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, state);
  }
  auto restored = gov::restore_engine(state, w.resolver());
  EXPECT_TRUE(restored) << restored.error().message();
  return std::move(*restored);
}

// A table of named cases run in order, each on its own world.
struct Case {
  const char* name;
  std::function<void()> run;
};
inline void run_table(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
  }
}

}  // namespace engine_fixture
