#include "runtime/context/state/action_result.h"

#include <array>

#include "protocol/context/debug_text.h"

namespace qor::runtime::context::state {

namespace action_result_text {

using namespace action_result;
using protocol::context::debug_did;
using protocol::context::debug_string;

constexpr std::array<std::string_view, std::variant_size_v<GovernanceActionResult>> NAMES{
    "MemberAdded",     "MemberRemoved",         "RoleChanged",         "OutletRegistered",
    "OutletRemoved",   "CeilingModified",       "ContextClosed",       "TtlExtended",
    "PruningPolicyModified", "AdminTransferred", "SignerAdded",        "SignerRemoved",
    "ThresholdModified", "ChildContextCreated", "OutletInterfaceEstablished", "MemberReset",
    "ConflictResolved", "ContextPromoted",      "MemberSuspended",     "AccessRevoked",
    "AccessRestored",  "ContentKeysRotated",    "GovernanceReconfigured", "SubscriberBanned",
    "SubscriberUnbanned", "Executed",           "MigrationProposed",   "MigrationCancelled",
    "ContextTombstoned"};

std::string show(std::uint64_t v) { return std::to_string(v); }
std::string show(const std::string& v) { return debug_string(v); }
std::string show(const did::DID& v) { return debug_did(v); }
std::string show(const RedactedBytes& v) { return v.debug_text(); }
std::string show(const protocol::context::roles::Capability& v) { return protocol::context::debug_capability(v); }
std::string show(protocol::context::governance::AccessScope s) {
  using S = protocol::context::governance::AccessScope;
  return s == S::Read ? "Read" : s == S::Write ? "Write" : "Both";
}
std::string show(const protocol::context::broadcast::AuthorKeyRotation& r) {
  return "AuthorKeyRotation { author_did: " + show(r.author_did) + ", new_epoch: " + show(r.new_epoch) +
         ", new_key: [REDACTED] }";
}
std::string show(const std::optional<std::string>& v) { return v ? "Some(" + show(*v) + ")" : std::string("None"); }
template <class T>
std::string show(const std::vector<T>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + show(items[i]);
  return out + "]";
}

struct Fields {
  std::string out;
  bool first = true;
  template <class V>
  Fields& add(std::string_view name, const V& v) {
    out += (first ? " { " : ", ") + std::string(name) + ": " + show(v);
    first = false;
    return *this;
  }
  std::string done() { return first ? out : out + " }"; }
};

std::string record_text(std::string_view name, Fields f) { return std::string(name) + f.done(); }

std::string body(const MemberAdded& v) {
  return Fields{}.add("welcome_bytes", v.welcome_bytes).add("commit_bytes", v.commit_bytes).done();
}
std::string body(const SubscriberUnbanned& v) { return Fields{}.add("did", v.did).done(); }
std::string body(const SuspendMemberResult& v) {
  return "(" + record_text("SuspendMemberResult", Fields{}.add("did", v.did).add("capabilities", v.capabilities)) + ")";
}
std::string body(const RevokeResult& v) {
  return "(" +
         record_text("RevokeResult",
                Fields{}.add("did", v.did).add("access", v.access).add("rotated_author_count", v.rotated_author_count)) +
         ")";
}
std::string body(const RestoreAccessResult& v) {
  return "(" + record_text("RestoreAccessResult", Fields{}.add("did", v.did).add("capabilities", v.capabilities)) + ")";
}
std::string body(const ContentKeysRotatedResult& v) {
  return "(" + record_text("ContentKeysRotatedResult", Fields{}.add("reason", v.reason)) + ")";
}
std::string body(const GovernanceReconfiguredResult& v) {
  return "(" + record_text("GovernanceReconfiguredResult", Fields{}.add("changes_applied", v.changes_applied)) + ")";
}
std::string body(const GovernanceBanResult& v) {
  return "(" +
         record_text("GovernanceBanResult", Fields{}
                                           .add("banned_did", v.banned_did)
                                           .add("rotated_authors", v.rotated_authors)
                                           .add("scope", v.scope)) +
         ")";
}
std::string body(const MigrationProposedResult& v) {
  return "(" +
         record_text("MigrationProposedResult", Fields{}
                                               .add("destination_context_id", v.destination_context_id)
                                               .add("grace_period_end", v.grace_period_end)) +
         ")";
}
template <std::size_t I>
std::string body(const Unit<I>&) {
  return {};
}

}  // namespace action_result_text

std::string_view outcome_name(const GovernanceActionResult& result) { return action_result_text::NAMES[result.index()]; }

std::string debug_text(const GovernanceActionResult& result) {
  return std::string(outcome_name(result)) +
         std::visit([](const auto& v) { return action_result_text::body(v); }, result);
}

}  // namespace qor::runtime::context::state
