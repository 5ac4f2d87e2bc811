// Membership of a context beyond its main road: who can be addressed now,
// where an invitee's published key packages are, and the local decision on
// an invitation (`evaluate_invitation`: template check, economic check,
// auto-accept policy with its per-identity rate limit).
//
// Every call that names an identity acts only for an identity this instance
// holds. Blocking calls release the interpreter lock while they wait.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "ffi/context_runtime/instance_runtime.h"
#include "ffi/python/areas.h"
#include "ffi/python/binding.h"
#include "ffi/python/context_types.h"
#include "clock/clock.h"
#include "identity/service/identity_service.h"
#include "protocol/context/spending_context.h"
#include "protocol/context_params/auto_accept.h"
#include "protocol/context_params/context_params.h"
#include "protocol/context_params/template_validation.h"
#include "protocol/invitation/invitation_error.h"
#include "protocol/invitation/rate_limit.h"

#include <map>
#include <mutex>

namespace qor::ffi::python {
namespace {

using context_runtime::InstanceRuntime;

namespace params = protocol::context::params;
namespace policy = protocol::context::policy;
namespace inv = protocol::context::invitation;

// The auto-accept rate-limit trackers of each instance, per local identity
// (at most 1,000 identities per instance; the oldest entry makes room).
constexpr std::size_t MAX_TRACKED_IDENTITIES = 1000;
struct InvitationTrackers {
  std::mutex mu;
  std::map<std::uint64_t, std::map<std::string, inv::RateLimitTracker>> by_instance;
};
InvitationTrackers& invitation_trackers() {
  static InvitationTrackers t;
  return t;
}

[[noreturn]] void raise_value_error(const std::string& text) {
  PyErr_SetString(PyExc_ValueError, text.c_str());
  throw py::error_already_set();
}
[[noreturn]] void raise_invitation_error(const inv::InvitationError& e) {
  PyErr_SetString(PyExc_RuntimeError, ("[QOR-CTX-2060] invitation evaluation failed: " + e.to_string()).c_str());
  throw py::error_already_set();
}

std::string evaluate_invitation_of(PyBridgeInstance& self, const std::string& params_json,
                                   const std::string& inviter_did, const std::string& identity_did,
                                   const std::optional<std::string>& policy_json,
                                   const std::optional<std::string>& spending_json) {
  check_arg(common::validate::validate_did(inviter_did));
  check_arg(common::validate::validate_did(identity_did));
  // The decision is taken for a receiving identity, and counts against its
  // rate limit: only an identity this instance holds may be named.
  if (!self.identity_service()->contains(identity_did))
    raise(QorPyError::identity("identity '" + identity_did + "' is not held by this instance"));
  auto p = params::from_json_text(params_json);
  if (!p) raise_value_error("failed to parse context params JSON: " + p.error());
  std::optional<policy::AutoAcceptPolicy> accept;
  if (policy_json) {
    auto read = policy::auto_accept_policy_from_json(*policy_json);
    if (!read) raise_value_error("failed to parse auto-accept policy JSON: " + read.error());
    accept = std::move(*read);
  }
  std::optional<inv::SpendingContext> spending;
  if (spending_json) {
    auto read = inv::spending_context_from_json(*spending_json);
    if (!read) raise_value_error("failed to parse spending context JSON: " + read.error().message);
    spending = std::move(*read);
  }

  auto& trackers = invitation_trackers();
  std::lock_guard lk(trackers.mu);
  auto& mine = trackers.by_instance[self.core.instance_id()];
  if (!mine.contains(identity_did) && mine.size() >= MAX_TRACKED_IDENTITIES) mine.erase(mine.begin());
  auto& tracker = mine[identity_did];

  if (auto ok = protocol::context::templates::validate_against_template(*p); !ok)
    raise_invitation_error(inv::invitation_error::TemplateSpoofing{ok.error()});

  if (p->economic_policy && !policy::auto_accept_allowed(*p)) {
    const auto& economic = *p->economic_policy;
    const auto& costs = economic.cost_schedule;
    const bool pays = costs.per_message || costs.per_outlet_call || costs.per_join || costs.per_period ||
                      costs.per_byte_stored || economic.pricing_formula;
    if (pays) {
      if (!spending || !spending->has_spending_ucan) raise_invitation_error(inv::invitation_error::SpendingUcanRequired{});
      for (const auto& adapter : economic.payment_adapters) {
        const auto& configured = spending->configured_adapters;
        if (std::find(configured.begin(), configured.end(), adapter) == configured.end()) continue;
        if (costs.per_join && spending->available_balance < costs.per_join->value)
          raise_invitation_error(inv::invitation_error::InsufficientBalance{costs.per_join->value,
                                                                            spending->available_balance});
        return "prompt_agent";
      }
      raise_invitation_error(
          inv::invitation_error::NoCompatibleAdapter{economic.payment_adapters, spending->configured_adapters});
    }
  }

  const auto clock = clock::system_clock();
  const bool auto_accept =
      accept && policy::auto_accept_allowed(*p) && p->template_id && *p->template_id == accept->template_id &&
      policy::trust_requirement_met(accept->from, did::DID(inviter_did)) && policy::ttl_within_cap(*accept, *p) &&
      (!accept->rate_limit || tracker.is_allowed(*accept->rate_limit, *clock));
  if (!auto_accept) return "prompt_agent";
  tracker.record_accept(*clock);
  return "auto_accept";
}

py::bytes membership_bytes(const util::Bytes& b) {
  return py::bytes(reinterpret_cast<const char*>(b.data()), b.size());
}

}  // namespace

void add_context_membership_methods(QorClass& cls) {
  cls.def(
      "evaluate_invitation",
      [](std::shared_ptr<PyBridgeInstance> self, const std::string& params_json, const std::string& inviter_did,
         const std::string& identity_did, std::optional<std::string> policy_json,
         std::optional<std::string> spending_json) {
        return evaluate_invitation_of(*self, params_json, inviter_did, identity_did, policy_json, spending_json);
      },
      py::arg("params_json"), py::arg("inviter_did"), py::arg("identity_did"), py::arg("policy_json") = py::none(),
      py::arg("spending_json") = py::none(),
      "Decides on an invitation the local identity `identity_did` received from `inviter_did`: \"auto_accept\" "
      "when the auto-accept policy (JSON) takes it, else \"prompt_agent\". Parameters that deviate from their "
      "template, or a paid context the spending context (JSON) cannot pay for, raise RuntimeError.");
  cls.def(
      "key_packages_fetch",
      [](std::shared_ptr<PyBridgeInstance> self, const std::string& did) {
        check_arg(common::validate::validate_did(did));
        auto rt = runtime_or_raise(*self);
        tl::expected<std::vector<util::Bytes>, std::string> found = tl::unexpected(std::string());
        {
          py::gil_scoped_release release;
          found = rt->fetch_key_packages(did);
        }
        if (!found) raise(QorPyError::context(found.error()));
        py::list out;
        for (const auto& kp : *found) out.append(membership_bytes(kp));
        return out;
      },
      py::arg("did"),
      "The key packages `did` published on the relay when it reserved them (reserve_key_package), oldest first: "
      "the `invitee_key_package` of invite_member without a hand-over. Needs the relay transport. Anyone can "
      "publish there; invite_member refuses a key package that is not bound to the invitee's key.");
  cls.def(
      "context_addressable_dids",
      [](std::shared_ptr<PyBridgeInstance> self, py::object handle) {
        const auto& h = own_handle_or_raise(*self, handle);
        auto rt = runtime_or_raise(*self);
        py::gil_scoped_release release;
        return rt->addressable_dids(h.context_id);
      },
      py::arg("handle"),
      "The members of the context this instance can send to now: those whose routing pseudonym it has read "
      "(sorted). A member that joined a moment ago appears once its announcement arrived.");
}

}  // namespace qor::ffi::python
