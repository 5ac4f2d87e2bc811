#pragma once
// The vocabulary of a context actor's mailbox: one family per handler group,
// in the router's fixed order. Every form that expects an answer carries the
// sending end of a one-shot reply. The families served by the messaging,
// lifecycle, governance and broadcast handlers and by the saga phases are
// forwarded whole to the handlers installed in the actor's dependencies; the
// forms of this component's own handlers are typed here.
#include "runtime/actor/reply.h"

#include "did/did.h"
#include "protocol/context/context_error.h"
#include "protocol/context/state.h"
#include "protocol/context_params/context_params.h"

#include <tl/expected.hpp>

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qor::runtime::context::state {
struct ContextSnapshot;
}

namespace qor::runtime::actor {

using protocol::context::ContextError;
using protocol::context::ContextState;

template <class T>
using Result = tl::expected<T, ContextError>;
template <class T>
using Reply = ReplySender<Result<T>>;

// A command of a family whose handlers live elsewhere: the operation's name,
// its payload as that family defines it, and the way to answer it with an
// error when no handler serves it.
struct ForwardedCommand {
  std::string operation;
  std::string context_id;
  std::any payload;
  std::function<void(ContextError)> refuse;
};

struct MessagingCommand : ForwardedCommand {};
struct GovernanceCommand : ForwardedCommand {};
struct BroadcastCommand : ForwardedCommand {};
struct SagaPhaseMessage : ForwardedCommand {};

namespace lifecycle {
// Writes the context's snapshot now (fail-closed: the answer is the write's).
struct FlushSnapshot {
  std::string context_id;
  Reply<void> reply;
};
// The length of the context's receive buffer.
struct ReportBufferLen {
  ReplySender<std::uint64_t> reply;
};
struct Forwarded : ForwardedCommand {};
}  // namespace lifecycle
struct LifecycleCommand {
  std::variant<lifecycle::FlushSnapshot, lifecycle::ReportBufferLen, lifecycle::Forwarded> form;
};

// Economy.
struct PaymentReceipt {
  std::string adapter_id;
  std::string receipt_id;
  std::optional<std::string> context_id;
  std::string payload;  // the adapter's own proof, opaque here
};
struct ReceiptVerification {
  std::string receipt_id;
  std::string detail;
};
struct ReceiptVerificationError {
  enum class Kind { NoVerifier, VerificationFailed } kind;
  std::string adapter_id;
  std::string receipt_id;
  std::string error;
  std::string text() const;  // "no verifier for adapter {} (receipt {})" / "verification failed for receipt {}: {}"
};
using ReceiptResult = tl::expected<ReceiptVerification, ReceiptVerificationError>;
namespace economy {
struct VerifyPaymentReceipts {
  std::vector<PaymentReceipt> receipts;
  ReplySender<std::vector<ReceiptResult>> reply;
};
}  // namespace economy
struct EconomyCommand {
  std::variant<economy::VerifyPaymentReceipts> form;
};

// Trust recovery: every form runs under the budget; served by installed handlers.
struct TrustRecoveryCommand : ForwardedCommand {};

namespace standing {
struct StandingContext {
  std::string local_did;
  std::string remote_did;
  Reply<std::string> reply;
};
struct StandingContextCount {
  Reply<std::uint64_t> reply;
};
struct HasStandingContext {
  std::string remote_did;
  Reply<bool> reply;
};
struct RegisterStandingContext {
  did::DID remote;
  Reply<void> reply;
};
struct ReconnectAllStanding {
  Reply<std::uint64_t> reply;
};
}  // namespace standing
struct StandingCommand {
  std::variant<standing::StandingContext, standing::StandingContextCount, standing::HasStandingContext,
               standing::RegisterStandingContext, standing::ReconnectAllStanding>
      form;
};

namespace ttl_close {
struct StartTtlTimer {
  std::string context_id;
  std::optional<std::uint64_t> deadline_secs;  // none: derived from the parameters' ttl
  Reply<void> reply;
};
struct ExtendTtl : ForwardedCommand {};
struct ResetTtlTimer : ForwardedCommand {};
struct ExecuteTtlClose : ForwardedCommand {};
struct FinalizeClose : ForwardedCommand {};
}  // namespace ttl_close
struct TtlCloseCommand {
  std::variant<ttl_close::StartTtlTimer, ttl_close::ExtendTtl, ttl_close::ResetTtlTimer, ttl_close::ExecuteTtlClose,
               ttl_close::FinalizeClose>
      form;
};

namespace outlets {
struct TryConsumeHardRateLimit {
  std::string context_id;
  did::DID invoker;
  std::uint64_t now_secs = 0;
  Reply<bool> reply;
};
struct RefundHardRateLimit {
  std::string context_id;
  did::DID invoker;
  Reply<void> reply;
};
struct ReserveOutletEconomy : ForwardedCommand {};
struct SettleOutletEconomy : ForwardedCommand {};
}  // namespace outlets
struct OutletsCommand {
  std::variant<outlets::TryConsumeHardRateLimit, outlets::RefundHardRateLimit, outlets::ReserveOutletEconomy,
               outlets::SettleOutletEconomy>
      form;
};

namespace queries {
struct ReadContextState {
  Reply<ContextState> reply;
};
struct MemberCount {
  Reply<std::optional<std::uint64_t>> reply;
};
struct IsMember {
  std::string did;
  Reply<bool> reply;
};
struct MemberDids {
  Reply<std::vector<std::string>> reply;
};
struct GetContextParams {
  Reply<std::optional<protocol::context::params::ContextParams>> reply;
};
struct LocalMlsEpoch {
  Reply<std::optional<std::uint64_t>> reply;
};
struct NeedsReconnect {
  Reply<bool> reply;
};
struct Generation {  // the actor generation of the serving actor
  Reply<std::uint64_t> reply;
};
// A read-only look at the context's in-memory state, run on the actor: the
// function copies out what it needs and answers on its own reply. It never
// blocks, touches storage or changes the state.
struct Inspect {
  std::function<void(const context::state::ContextSnapshot&)> read;
};
struct Forwarded : ForwardedCommand {};
}  // namespace queries
struct QueriesCommand {
  std::variant<queries::ReadContextState, queries::MemberCount, queries::IsMember, queries::MemberDids,
               queries::GetContextParams, queries::LocalMlsEpoch, queries::NeedsReconnect, queries::Generation,
               queries::Inspect, queries::Forwarded>
      form;
};

namespace control {
struct MarkReplacePending {
  Reply<void> reply;
};
struct Ping {
  Reply<void> reply;
};
struct MarkReplacing {
  Reply<void> reply;
};
struct PrepareForReplace {
  std::string crypto_state;  // the exported crypto state to restore
  Reply<void> reply;
};
}  // namespace control
struct LifecycleControlCommand {
  std::variant<control::MarkReplacePending, control::Ping, control::MarkReplacing, control::PrepareForReplace> form;
};

// The mailbox message; the order of the alternatives is the router's family order.
using ContextCommand = std::variant<MessagingCommand, LifecycleCommand, GovernanceCommand, BroadcastCommand,
                                    EconomyCommand, TrustRecoveryCommand, StandingCommand, TtlCloseCommand,
                                    OutletsCommand, QueriesCommand, SagaPhaseMessage, LifecycleControlCommand>;

// A forwarded command answered by `refuse` with the reply type `T`.
template <class T>
ForwardedCommand forwarded(std::string operation, std::string context_id, std::any payload, Reply<T> reply) {
  auto shared = std::make_shared<Reply<T>>(std::move(reply));
  return ForwardedCommand{std::move(operation), std::move(context_id), std::move(payload),
                          [shared](ContextError e) { shared->send(tl::unexpected(std::move(e))); }};
}

}  // namespace qor::runtime::actor
