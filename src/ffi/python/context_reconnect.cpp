// Reconnecting after time offline, closing a context and draining its
// events, as Python calls them: `QOR.context_reconnect` (with
// `PyReconnectReport` and `PyContextReconnectResult`), `QOR.context_close`,
// `QOR.finalize_close` and `QOR.context_drain_events`.
//
// Every call that names an identity acts only for an identity this instance
// holds. Blocking calls release the interpreter lock while they wait.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "ffi/context_runtime/instance_runtime.h"
#include "ffi/python/areas.h"
#include "ffi/python/binding.h"
#include "ffi/python/context_types.h"
#include "identity/service/identity_service.h"

namespace qor::ffi::python {
namespace {

using context_runtime::InstanceRuntime;
namespace rc = runtime::reconnect;

struct PyContextReconnectResult {
  rc::ContextReconnectResult r;
};

struct PyReconnectReport {
  std::vector<PyContextReconnectResult> contexts;
  std::uint64_t messages_drained = 0;
  std::uint64_t messages_discarded = 0;
  std::uint64_t total_duration_ms = 0;
};

void reconnect_require_context_id(const std::string& id) {
  check_arg(common::validate::validate_context_id(id));
  const bool hex = id.size() == 64 && std::all_of(id.begin(), id.end(), [](char c) {
                     return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                   });
  if (!hex) raise(QorPyError::validation("context_id must be 64 lower-case hexadecimal characters"));
}

void reconnect_type_error(const std::string& text) {
  PyErr_SetString(PyExc_TypeError, text.c_str());
  throw py::error_already_set();
}

std::vector<std::string> reconnect_context_ids(py::handle ids) {
  if (PyUnicode_Check(ids.ptr()) || !PySequence_Check(ids.ptr()))
    reconnect_type_error("argument 'context_ids': Can't extract `str` to `Vec`");
  std::vector<std::string> out;
  for (auto item : py::reinterpret_borrow<py::sequence>(ids)) {
    if (!PyUnicode_Check(item.ptr())) reconnect_type_error("argument 'context_ids': every item must be a str");
    out.push_back(item.cast<std::string>());
  }
  return out;
}

std::map<std::string, std::uint64_t, std::less<>> reconnect_contacts(py::handle contacts) {
  std::map<std::string, std::uint64_t, std::less<>> out;
  if (contacts.is_none()) return out;
  if (!PyDict_Check(contacts.ptr())) reconnect_type_error("argument 'last_relay_contacts': must be a dict of str to int");
  for (auto [k, v] : py::reinterpret_borrow<py::dict>(contacts)) {
    if (!PyUnicode_Check(k.ptr()) || !PyLong_Check(v.ptr()) || PyBool_Check(v.ptr()))
      reconnect_type_error("argument 'last_relay_contacts': must be a dict of str to int");
    const auto secs = PyLong_AsUnsignedLongLong(v.ptr());
    if (PyErr_Occurred()) {
      PyErr_Clear();
      PyErr_SetString(PyExc_OverflowError,
                      "argument 'last_relay_contacts': a last contact must be a non-negative 64-bit integer");
      throw py::error_already_set();
    }
    out[k.cast<std::string>()] = secs;
  }
  return out;
}

// One event field as Python holds it; fields of other types are left out.
template <class>
inline constexpr bool event_is_byte_array = false;
template <std::size_t N>
inline constexpr bool event_is_byte_array<std::array<std::uint8_t, N>> = true;
template <class>
inline constexpr bool event_is_optional = false;
template <class T>
inline constexpr bool event_is_optional<std::optional<T>> = true;
template <class>
inline constexpr bool event_is_vector = false;
template <class T>
inline constexpr bool event_is_vector<std::vector<T>> = true;
template <class>
inline constexpr bool event_is_pair = false;
template <class A, class B>
inline constexpr bool event_is_pair<std::pair<A, B>> = true;

template <class V>
std::optional<py::object> event_field(const V& v) {
  if constexpr (std::is_same_v<V, did::DID>) {
    return py::str(std::string(v.as_str()));
  } else if constexpr (std::is_same_v<V, std::string>) {
    return py::str(v);
  } else if constexpr (std::is_same_v<V, bool>) {
    return py::bool_(v);
  } else if constexpr (std::is_integral_v<V>) {
    return py::int_(v);
  } else if constexpr (std::is_same_v<V, util::Bytes> || event_is_byte_array<V>) {
    return py::bytes(reinterpret_cast<const char*>(v.data()), v.size());
  } else if constexpr (event_is_optional<V>) {
    if (!v) return py::none();
    return event_field(*v);
  } else if constexpr (event_is_pair<V>) {
    auto a = event_field(v.first);
    auto b = event_field(v.second);
    if (!a || !b) return std::nullopt;
    return py::make_tuple(*a, *b);
  } else if constexpr (event_is_vector<V>) {
    py::list out;
    for (const auto& item : v) {
      auto x = event_field(item);
      if (!x) return std::nullopt;
      out.append(*x);
    }
    return out;
  } else {
    return std::nullopt;
  }
}

py::dict event_dict(const protocol::context::ContextEvent& event) {
  py::dict d;
  d["kind"] = std::string(protocol::context::kind_name(event));
  std::visit(
      [&](const auto& e) {
        std::apply(
            [&](const auto&... f) {
              (
                  [&] {
                    if (auto x = event_field(e.*(f.member))) d[py::str(std::string(f.name))] = *x;
                  }(),
                  ...);
            },
            std::decay_t<decltype(e)>::fields());
      },
      static_cast<const protocol::context::ContextEvent::variant&>(event));
  d["text"] = protocol::context::debug_text(event);
  return d;
}

template <class F>
auto reconnect_call(const std::string& prefix, F&& f) {
  decltype(f()) r = [&] {
    py::gil_scoped_release release;
    return f();
  }();
  if (!r) raise(QorPyError::context(prefix + r.error()));
  if constexpr (!std::is_void_v<typename decltype(r)::value_type>) return std::move(*r);
}

void register_reconnect_classes(py::module_& m) {
  py::class_<PyContextReconnectResult> res(m, "PyContextReconnectResult",
                                           "How one context came back after time offline.");
  res.def_property_readonly("context_id", [](const PyContextReconnectResult& p) { return p.r.context_id; });
  res.def_property_readonly(
      "tier", [](const PyContextReconnectResult& p) { return p.r.tier; },
      "\"short\" (up to 4 hours offline), \"extended\" (up to 7 days) or \"long\".");
  res.def_property_readonly(
      "outcome", [](const PyContextReconnectResult& p) { return p.r.outcome; },
      "\"fully_caught_up\", \"fast_forwarded\", \"reset\", \"context_gone\" (all success), \"failed\" or "
      "\"pending\".");
  res.def_property_readonly(
      "reason", [](const PyContextReconnectResult& p) { return p.r.reason; }, "Why it failed; empty otherwise.");
  res.def_property_readonly("epochs_caught_up", [](const PyContextReconnectResult& p) { return p.r.epochs_caught_up; });
  res.def_property_readonly("events_recovered", [](const PyContextReconnectResult& p) { return p.r.events_recovered; });
  res.def_property_readonly("mls_update_issued",
                            [](const PyContextReconnectResult& p) { return p.r.mls_update_issued; });
  res.def_property_readonly("equivocations_detected",
                            [](const PyContextReconnectResult& p) { return p.r.equivocations_detected; });
  res.def_property_readonly("needs_reconnect_cleared",
                            [](const PyContextReconnectResult& p) { return p.r.needs_reconnect_cleared; });
  res.def_property_readonly(
      "blobs_delivered", [](const PyContextReconnectResult& p) { return p.r.blobs_delivered; },
      "Blobs fetched from the relay and taken by the context.");
  res.def("__repr__", [](const PyContextReconnectResult& p) {
    return "PyContextReconnectResult(context_id='" + p.r.context_id + "', tier='" + p.r.tier + "', outcome='" +
           p.r.outcome + "')";
  });
  add_public(m, "PyContextReconnectResult", res);

  py::class_<PyReconnectReport> rep(m, "PyReconnectReport", "What context_reconnect did, one result per context.");
  rep.def_property_readonly("contexts", [](const PyReconnectReport& p) { return p.contexts; },
                            "One PyContextReconnectResult per context id, in the order asked.");
  rep.def_property_readonly(
      "messages_drained", [](const PyReconnectReport& p) { return p.messages_drained; },
      "Messages that reached the contexts' receive queues during the run.");
  rep.def_property_readonly("messages_discarded", [](const PyReconnectReport& p) { return p.messages_discarded; });
  rep.def_property_readonly("total_duration_ms", [](const PyReconnectReport& p) { return p.total_duration_ms; });
  rep.def("__repr__", [](const PyReconnectReport& p) {
    return "PyReconnectReport(contexts=" + std::to_string(p.contexts.size()) +
           ", messages_drained=" + std::to_string(p.messages_drained) + ")";
  });
  add_public(m, "PyReconnectReport", rep);
}

}  // namespace

void register_context_reconnect(py::module_& m) { register_reconnect_classes(m); }

void add_context_reconnect_methods(QorClass& cls) {
  cls.def(
      "context_reconnect",
      [](std::shared_ptr<PyBridgeInstance> self, const std::string& identity_did, py::object context_ids,
         py::object last_relay_contacts) {
        auto ids = reconnect_context_ids(context_ids);
        auto contacts = reconnect_contacts(last_relay_contacts);
        require_held_identity(*self, identity_did);
        for (const auto& id : ids) reconnect_require_context_id(id);
        auto rt = runtime_or_raise(*self);
        const auto now = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
        auto report = reconnect_call("", [&] { return rt->reconnect(identity_did, ids, contacts, now); });
        PyReconnectReport out;
        for (auto& c : report.contexts) out.contexts.push_back(PyContextReconnectResult{std::move(c)});
        out.messages_drained = report.messages_drained;
        out.messages_discarded = report.messages_discarded;
        out.total_duration_ms = report.total_duration_ms;
        return out;
      },
      py::arg("identity_did"), py::arg("context_ids"), py::arg("last_relay_contacts") = py::none(),
      "Brings the listed contexts of the local identity up to date after time offline and returns a "
      "PyReconnectReport. Each context's tier follows the time since its last relay contact "
      "(`last_relay_contacts`: context id to Unix seconds; a context not listed counts as offline for weeks): up to "
      "4 hours \"short\", up to 7 days \"extended\", beyond \"long\". Everything the relay stored for the context "
      "since then is handed to it (commits first), and the messages reach context_receive once each, in order. "
      "Needs the relay transport; per-context failures are in the report.");
  cls.def(
      "context_close",
      [](std::shared_ptr<PyBridgeInstance> self, py::object handle, const std::string& identity_did) {
        const auto& h = own_handle_or_raise(*self, handle);
        require_held_identity(*self, identity_did);
        if (h.state_text() != "active")
          raise(QorPyError::context("cannot close context in '" + h.state_text() + "' state -- context must be 'active'"));
        auto rt = runtime_or_raise(*self);
        reconnect_call("Supervisor close_context failed: ", [&] { return rt->close(h.context_id, identity_did); });
        (void)self->ffi_states.close_receive_channel(h.context_id);
        h.set_state("closed");
      },
      py::arg("handle"), py::arg("identity_did"),
      "Closes the context as the local member `identity_did`, which must hold context:close (single-admin "
      "contexts). The context stops receiving, its receive queue ends after the messages it holds, and it never "
      "comes back at a restore. Complete the closure with finalize_close.");
  cls.def(
      "finalize_close",
      [](std::shared_ptr<PyBridgeInstance> self, py::object handle) {
        const auto& h = own_handle_or_raise(*self, handle);
        auto rt = runtime_or_raise(*self);
        reconnect_call("finalize_close failed: ", [&] { return rt->finalize_close(h.context_id); });
        h.set_state("closed");
      },
      py::arg("handle"),
      "Completes the closure of a closed context: its state becomes Closed for good and, below full memory scope, "
      "its keys are destroyed. An interrupted finalisation is finished by calling again.");
  cls.def(
      "context_drain_events",
      [](std::shared_ptr<PyBridgeInstance> self, py::object handle) {
        const auto& h = own_handle_or_raise(*self, handle);
        auto rt = runtime_or_raise(*self);
        auto events = reconnect_call("", [&] { return rt->drain_events(h.context_id); });
        py::list out;
        for (const auto& e : events) out.append(event_dict(e));
        return out;
      },
      py::arg("handle"),
      "The context's queued events, oldest first, and empties the queue: a list of dicts with \"kind\" "
      "(\"MessageSent\", \"MessageReceived\", \"SequenceGapDetected\", \"PseudonymAnnounced\", ...), the event's "
      "fields by name and \"text\", a one-line description.");
}

}  // namespace qor::ffi::python
