#include "protocol/outlets/terminate_reason.h"

#include <string>

namespace qor::protocol::context::outlets::stream {

StreamTerminalStatus terminal_status(TerminateReason reason) {
  using K = StreamTerminalStatus::Kind;
  switch (reason) {
    case TerminateReason::Completed: return {K::Ok, {}};
    case TerminateReason::CallerCancelled:
    case TerminateReason::ContextClosed: return {K::Cancelled, {}};
    case TerminateReason::Timeout:
    case TerminateReason::BudgetExhausted:
    case TerminateReason::HandlerError: return {K::Error, std::string(record::variant_name(reason))};
  }
  return {K::Error, "unknown"};
}

lifecycle::OutletStatus outlet_status(TerminateReason reason) {
  using S = lifecycle::OutletStatus;
  switch (reason) {
    case TerminateReason::Completed: return S::Success;
    case TerminateReason::Timeout: return S::Timeout;
    case TerminateReason::CallerCancelled:
    case TerminateReason::ContextClosed: return S::Cancelled;
    case TerminateReason::BudgetExhausted:
    case TerminateReason::HandlerError: return S::Error;
  }
  return S::Error;
}

}  // namespace qor::protocol::context::outlets::stream
