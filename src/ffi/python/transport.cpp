// The instance's relay connections as Python sees them: `TransportStatus`
// and the transport methods of `QOR` (connect, add a relay, disconnect,
// status, adapter count, reliability records, relay sets), and the task that
// downgrades a relay's reliability when its heartbeats look suppressed.
#include <pybind11/stl.h>

#include <thread>

#include "common/log.h"
#include "ffi/python/areas.h"
#include "ffi/python/binding.h"
#include "ffi/python/runtime.h"
#include "transport/client/heartbeat.h"
#include "transport/client/profile.h"

namespace qor::ffi::python {
namespace {

constexpr std::string_view TARGET = "_qor_core::transport";

struct PyTransportStatus {
  bool connected = false;
  std::optional<std::string> relay_url;
  std::optional<std::uint64_t> latency_ms;
};

std::string debug_option(const std::optional<std::string>& v) {
  return v ? "Some(" + common::validate::quoted(*v) + ")" : "None";
}

transport::relay::RelayUrlSource source_named(const std::string& word) {
  using S = transport::relay::RelayUrlSource;
  if (word == "dht_resolved") return S::DhtResolved;
  if (word == "well_known") return S::WellKnown;
  if (word == "explicit") return S::Explicit;
  if (word == "peer_discovered") return S::PeerDiscovered;
  raise(QorPyError::validation("invalid relay URL source: " + common::validate::quoted(word) +
                               ". Expected one of: \"dht_resolved\", \"well_known\", \"explicit\", "
                               "\"peer_discovered\""));
}

[[noreturn]] void raise_lock_error(const transport::TransportLockError& e) {
  raise(QorPyError::transport(e.to_string()));
}

using Connected =
    std::pair<std::unique_ptr<transport::TransportAdapter>, std::shared_ptr<transport::SuppressionChannel>>;

// Steps shared by transport_connect and transport_add_relay: checks, then the
// connection (the interpreter lock released while it is made).
Connected connect_relay(PyBridgeInstance& self, const std::string& relay_url, const std::string& source) {
  check_arg(common::validate::validate_relay_url(relay_url));
  require_runtime_off_worker();
  auto src = source_named(source);
  transport::TransportResult<Connected> r = tl::unexpected(transport::TransportError{});
  {
    py::gil_scoped_release release;
    r = self.core.transport_selector().select_and_connect_discovering_with_suppression({relay_url, src},
                                                                                      transport::platform_default());
  }
  if (!r) raise(QorPyError::from_transport_error(r.error().to_string()));
  return std::move(*r);
}

}  // namespace

// One task per connection with a heartbeat monitor: each suppression signal
// downgrades the reliability record kept under the relay URL in whichever
// manager the instance holds at that moment. Holds the instance only while it
// downgrades; ends on the instance's cancellation, the channel's end or the
// instance being gone. It waits on its own thread (the channel's receive
// blocks), never on a runtime worker.
void spawn_suppression_scoring_task(std::weak_ptr<PyBridgeInstance> instance, common::CancelToken cancel,
                                    std::shared_ptr<transport::SuppressionChannel> signals, std::string relay_url) {
  if (!signals) return;
  if (!Runtime::get()) {
    signals->close();
    return;
  }
  std::thread([instance = std::move(instance), cancel = std::move(cancel), signals = std::move(signals),
               url = std::move(relay_url)] {
    for (;;) {
      if (cancel.is_cancelled()) {
        log::debug(TARGET, "suppression scoring task exiting — bridge instance cancelled", {{"relay_url", url}});
        return;
      }
      auto signal = signals->receive(std::chrono::milliseconds(100));
      if (!signal) {
        if (signals->closed()) {
          log::debug(TARGET, "suppression scoring task exited — adapter disconnected", {{"relay_url", url}});
          return;
        }
        continue;
      }
      log::debug(TARGET, "heartbeat suppression → downgrading relay reliability scores", {{"relay_url", url}});
      auto inst = instance.lock();
      if (!inst) {
        log::debug(TARGET, "suppression scoring task exiting — bridge instance dropped", {{"relay_url", url}});
        return;
      }
      (void)inst->core.transport().with_transport([&](const transport::TransportManager& m) {
        // Reliability records carry their own lock; the read lock of the
        // slot is all a downgrade needs.
        const_cast<transport::TransportManager&>(m).update_score(url, {transport::ScoreEvent::DeliveryFailed{}});
        return 0;
      });
    }
  }).detach();
}

void register_transport_status(py::module_& m) {
  py::class_<PyTransportStatus> cls(
      m, "TransportStatus",
      "Whether the transport is connected, the relay URL if connected, and the measured latency in milliseconds "
      "if available.");
  cls.def_property_readonly(
      "connected", [](const PyTransportStatus& s) { return s.connected; },
      "`True` if the transport is currently connected to a relay.");
  cls.def_property_readonly(
      "relay_url", [](const PyTransportStatus& s) { return s.relay_url; },
      "The relay URL, if connected. `None` if disconnected.");
  cls.def_property_readonly(
      "latency_ms", [](const PyTransportStatus& s) { return s.latency_ms; },
      "Round-trip latency to the relay in milliseconds. `None` if not\nmeasured or if disconnected.");
  cls.def("__repr__", [](const PyTransportStatus& s) {
    return std::string("TransportStatus(connected=") + (s.connected ? "true" : "false") +
           ", relay_url=" + debug_option(s.relay_url) + ", latency_ms=" +
           (s.latency_ms ? "Some(" + std::to_string(*s.latency_ms) + ")" : "None") + ")";
  });
  add_public(m, "TransportStatus", cls);
}

PyTransportStatus transport_status_of(const PyBridgeInstance& self) {
  PyTransportStatus s;
  s.connected = self.core.has_transport();
  std::shared_lock lock(self.relay_url_mu);
  s.relay_url = self.connected_relay_url;
  return s;
}

void add_transport_methods(QorClass& cls) {
  cls.def(
      "transport_connect",
      [](std::shared_ptr<PyBridgeInstance> self, const std::string& relay_url, const std::string& source) {
        auto [adapter, signals] = connect_relay(*self, relay_url, source);
        auto manager = std::make_shared<transport::TransportManager>(std::move(adapter), relay_url);
        if (auto r = self->core.transport().set_transport(std::move(manager)); !r) {
          if (signals) signals->close();
          raise_lock_error(r.error());
        }
        self->core.add_relay_url(relay_url);
        spawn_suppression_scoring_task(self, self->core.cancel_token(), std::move(signals), relay_url);
        {
          std::unique_lock lock(self->relay_url_mu);
          self->connected_relay_url = relay_url;
        }
        // Identities publish their DID records here and resolve through it.
        py::gil_scoped_release release;
        self->add_identity_relay(relay_url);
      },
      py::arg("relay_url"), py::arg("source") = "explicit",
      "Connects to a relay and keeps the connection for context discovery and later transport operations. "
      "Transport security depends on how the URL was discovered: \"dht_resolved\" permits ws://; "
      "\"well_known\", \"explicit\" (default) and \"peer_discovered\" need wss:// (ws:// only to loopback). "
      "Raises ValidationError, RuntimeError or TransportError.");
  cls.def(
      "transport_add_relay",
      [](std::shared_ptr<PyBridgeInstance> self, const std::string& relay_url, const std::string& source) {
        auto [adapter, signals] = connect_relay(*self, relay_url, source);
        auto count = self->core.transport().with_transport_mut([&](transport::TransportManager& m) {
          m.add_adapter(std::move(adapter), relay_url);
          return m.adapter_count();
        });
        if (!count) {
          if (signals) signals->close();
          raise_lock_error(count.error());
        }
        spawn_suppression_scoring_task(self, self->core.cancel_token(), std::move(signals), relay_url);
        {
          py::gil_scoped_release release;
          self->add_identity_relay(relay_url);
        }
        return *count;
      },
      py::arg("relay_url"), py::arg("source") = "explicit",
      "Registers an additional relay adapter (transport_connect first); returns the new adapter count.");
  cls.def(
      "transport_disconnect",
      [](std::shared_ptr<PyBridgeInstance> self) {
        std::optional<std::string> current;
        {
          std::shared_lock lock(self->relay_url_mu);
          current = self->connected_relay_url;
        }
        {
          py::gil_scoped_release release;  // connections close when the manager goes
          (void)self->core.transport().clear_transport();
        }
        if (current) {
          self->core.remove_relay_url(*current);
          py::gil_scoped_release release;
          self->remove_identity_relay(*current);
        }
        std::unique_lock lock(self->relay_url_mu);
        self->connected_relay_url.reset();
      },
      "Clears the relay connection state; does nothing when none is active.");
  cls.def(
      "transport_status", [](const PyBridgeInstance& self) { return transport_status_of(self); },
      "Returns the connection state, relay URL and latency as a TransportStatus.");
  cls.def(
      "transport_reliability",
      [](PyBridgeInstance& self, py::object adapter_index) -> py::object {
        auto index = to_u64(adapter_index, "adapter_index");
        auto score = self.core.transport().with_transport(
            [&](const transport::TransportManager& m) { return m.get_reliability_score(index); });
        if (!score) raise_lock_error(score.error());
        if (!*score) return py::none();
        const auto& s = **score;
        py::dict d;
        d["relay_url"] = s.relay_url;
        d["delivery_success_rate"] = s.delivery_success_rate;
        d["average_latency_ms"] = s.average_latency_ms;
        d["deletion_compliance_rate"] = s.deletion_compliance_rate;
        d["total_sends"] = s.total_sends;
        d["total_failures"] = s.total_failures;
        return d;
      },
      py::arg("adapter_index"), "Returns a dict of reliability fields, or None when no record exists for the index.");
  cls.def(
      "transport_adapter_count",
      [](PyBridgeInstance& self) {
        auto n = self.core.transport().with_transport(
            [](const transport::TransportManager& m) { return m.adapter_count(); });
        if (!n) raise_lock_error(n.error());
        return *n;
      },
      "Returns the number of relay adapters.");
  cls.def(
      "transport_assign_relay_set",
      [](PyBridgeInstance& self, const std::string& context_id) {
        check_arg(common::validate::validate_context_id(context_id));
        auto r = self.core.transport().with_transport([&](const transport::TransportManager& m) {
          // The manager keeps each context's choice under its own lock.
          return const_cast<transport::TransportManager&>(m).assign_relay_set(context_id);
        });
        if (!r) raise_lock_error(r.error());
        if (!*r) raise(QorPyError::transport("relay set assignment failed: " + r->error().to_string()));
        return **r;
      },
      py::arg("context_id"), "Assigns a relay set for a context and returns the adapter indices.");
}

}  // namespace qor::ffi::python
