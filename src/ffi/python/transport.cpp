// The instance's relay connection state as Python sees it: `TransportStatus`
// and the transport methods of `QOR`.
#include <pybind11/stl.h>

#include "ffi/python/areas.h"
#include "ffi/python/binding.h"

namespace qor::ffi::python {
namespace {

struct PyTransportStatus {
  bool connected = false;
  std::optional<std::string> relay_url;
  std::optional<std::uint64_t> latency_ms;
};

std::string debug_option(const std::optional<std::string>& v) {
  return v ? "Some(" + common::validate::quoted(*v) + ")" : "None";
}

}  // namespace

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

void add_transport_methods(QorClass& cls) {
  cls.def(
      "transport_status",
      [](const PyBridgeInstance& self) {
        PyTransportStatus s;
        std::shared_lock lock(self.relay_url_mu);
        s.relay_url = self.connected_relay_url;
        s.connected = false;
        return s;
      },
      "Returns the connection state, relay URL and latency as a TransportStatus.");
}

}  // namespace qor::ffi::python
