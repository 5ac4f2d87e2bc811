#pragma once
// Why an outlet's output stream was ended, as the invocation that ran it
// reports it, and what that means for the invocation's record: the stream's
// terminal status and the outlet status. Read and written by variant name
// ("Completed", ...); a value of another kind is refused expecting a
// "variant identifier".
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "protocol/outlets/lifecycle.h"
#include "record/record.h"

namespace qor::protocol::context::outlets::stream {

enum class TerminateReason : std::uint8_t {
  Completed,        // the handler produced its last chunk
  CallerCancelled,  // the invoker asked to stop
  Timeout,          // the invocation ran out of time
  BudgetExhausted,  // the caller's budget could not pay for the next chunk
  HandlerError,     // the handler failed
  ContextClosed,    // the context stopped serving while the stream ran
};

// Completed: Ok; CallerCancelled and ContextClosed: Cancelled; the others:
// Error with the reason's name as the message.
StreamTerminalStatus terminal_status(TerminateReason reason);
// Completed: Success; Timeout: Timeout; CallerCancelled and ContextClosed:
// Cancelled; BudgetExhausted and HandlerError: Error.
lifecycle::OutletStatus outlet_status(TerminateReason reason);

}  // namespace qor::protocol::context::outlets::stream

template <>
struct record::EnumNames<qor::protocol::context::outlets::stream::TerminateReason> {
  using E = qor::protocol::context::outlets::stream::TerminateReason;
  static constexpr std::string_view name = "TerminateReason";
  static constexpr std::array<std::pair<std::string_view, E>, 6> variants{{{"Completed", E::Completed},
                                                                           {"CallerCancelled", E::CallerCancelled},
                                                                           {"Timeout", E::Timeout},
                                                                           {"BudgetExhausted", E::BudgetExhausted},
                                                                           {"HandlerError", E::HandlerError},
                                                                           {"ContextClosed", E::ContextClosed}}};
};
