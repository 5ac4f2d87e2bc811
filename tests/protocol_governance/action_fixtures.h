#pragma once
// One action of every kind, and a small builder of MessagePack input.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "bytes/bytes.h"
#include "msgpack/writer.h"
#include "protocol/governance/action.h"
#include "record/record.h"

namespace fixtures {

namespace gov = qor::protocol::context::governance;
namespace act = qor::protocol::context::governance::action;
using qor::did::DID;

inline DID did(std::string_view s) { return DID::from(s); }

inline gov::ProposalId pid(std::uint8_t b) {
  gov::ProposalId id{};
  id.fill(b);
  return id;
}

// Index i of the result is the action kind of index i.
inline std::vector<gov::GovernanceAction> one_of_each() {
  using qor::protocol::context::roles::Capability;
  namespace cap = qor::protocol::context::roles::capability;
  qor::protocol::context::outlets::registration::OutletRegistration reg;
  reg.outlet_id = "orders";
  reg.name = "Orders";
  qor::protocol::context::outlets::interface::OutletInterface iface;
  iface.source_context = "aa";
  iface.target_context = "bb";
  iface.outlet_id = "orders";
  iface.approved_by_source = true;
  gov::PruningPolicy policy;
  policy.time_based = gov::TimeBasedPolicy{2'592'000};
  policy.allow_full_history_requests = true;
  qor::protocol::economy::types::EconomicPolicy econ;
  econ.payee = "did:dht:payee";
  gov::DeadlockJustification why{{did("did:a")}, {{did("did:a"), 3}}, 1700000000};
  return {
      act::AddMember{did("did:m"), "member"},
      act::RemoveMember{did("did:m"), std::nullopt},
      act::ChangeRole{did("did:m"), "moderator"},
      act::RegisterOutlet{reg},
      act::RemoveOutlet{"orders"},
      act::ModifyCeiling{{Capability(cap::MessagesRead{}), Capability(cap::OutletCall{{"orders"}})}},
      act::CloseContext{std::string("done")},
      act::ExtendTtl{3600},
      act::TransferAdmin{did("did:n")},
      act::CreateChildContext{},
      act::SuspendCapability{did("did:m"), {Capability(cap::MessagesWrite{})}},
      act::SuspendAccess{did("did:m")},
      act::RevokeAccess{did("did:m"), gov::AccessScope::Write},
      act::RestoreAccess{did("did:m"), {Capability(cap::MessagesWrite{})}},
      act::ModifyPruningPolicy{policy},
      act::AddSigner{did("did:s")},
      act::RemoveSigner{did("did:s")},
      act::ModifyThreshold{2},
      act::EstablishOutletInterface{iface},
      act::ResetMember{did("did:m"), "lost device"},
      act::ResolveConflict{pid(1), pid(2), gov::ConflictResolution::AcceptProposal{pid(1)}},
      act::PromoteContext{},
      act::RotateContentKeys{std::nullopt},
      act::ReconfigureGovernance{{gov::GovernanceReconfigAction::ReduceThreshold{1},
                                  gov::GovernanceReconfigAction::RemoveInactiveSigner{did("did:a")}},
                                 why},
      act::SetEconomicPolicy{econ},
      act::ApproveSpend{did("did:m"), qor::protocol::economy::types::Amount(5), "hosting"},
      act::LockEconomicPolicy{},
      act::ProposeContextMigration{{}, "move", 86400, true},
      act::CancelContextMigration{},
      act::ModifyHardRateLimit{{100, 5}},
  };
}

// MessagePack input, piece by piece: cat({map(1), str("AddMember"), ...}).
inline util::Bytes cat(std::initializer_list<util::Bytes> parts) {
  util::Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
template <class F>
util::Bytes with_writer(F&& f) {
  msgpack::Writer w;
  f(w);
  return w.take();
}
inline util::Bytes map(std::size_t n) { return with_writer([&](msgpack::Writer& w) { w.map_header(n); }); }
inline util::Bytes arr(std::size_t n) { return with_writer([&](msgpack::Writer& w) { w.array_header(n); }); }
inline util::Bytes str(std::string_view s) { return with_writer([&](msgpack::Writer& w) { w.str(s); }); }
inline util::Bytes bin(std::string_view s) {
  return with_writer([&](msgpack::Writer& w) {
    w.bin(util::ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  });
}
inline util::Bytes u(std::uint64_t v) { return with_writer([&](msgpack::Writer& w) { w.uint(v); }); }
inline util::Bytes sint(std::int64_t v) { return with_writer([&](msgpack::Writer& w) { w.sint(v); }); }
inline util::Bytes i8(std::int8_t v) { return {0xd0, static_cast<std::uint8_t>(v)}; }  // int 8, whatever the sign
inline util::Bytes f64(double v) { return with_writer([&](msgpack::Writer& w) { w.f64(v); }); }
inline util::Bytes nil() { return {0xc0}; }
inline util::Bytes boolean(bool b) { return {static_cast<std::uint8_t>(b ? 0xc3 : 0xc2)}; }
// A nested record as its own codec writes it.
template <class T>
util::Bytes encoded(const T& v) {
  return *record::to_msgpack(v);
}

}  // namespace fixtures
