// Relays started from Python: `QOR.relay_start_in_memory`,
// `QOR.relay_start_local` and the `RelayHandle` they return. A handle stops
// its relay when it is released.
#include "common/log.h"
#include "ffi/common/server.h"
#include "ffi/python/areas.h"
#include "ffi/python/binding.h"
#include "ffi/python/runtime.h"

namespace qor::ffi::python {
namespace {

using common::server::RunningRelay;
using common::server::ServerError;

struct PyRelayHandle {
  PyRelayHandle(RunningRelay r, std::uint64_t id) : relay(std::move(r)), instance_id(id) {}
  PyRelayHandle(const PyRelayHandle&) = delete;
  PyRelayHandle& operator=(const PyRelayHandle&) = delete;
  // Releasing the handle stops its relay.
  ~PyRelayHandle() { relay.shutdown(); }
  RunningRelay relay;
  std::uint64_t instance_id;
};

[[noreturn]] void server_err(const ServerError& e) {
  log::debug("_qor_core::server", "server operation failed", {{"error", e.to_string()}});
  if (e.kind() == ServerError::Kind::PassphraseRequired) {
    raise(QorPyError::validation_with_code(e.user_message(), "QOR-VALID-7004"));
  }
  PyErr_SetString(PyExc_RuntimeError, e.user_message().c_str());
  throw py::error_already_set();
}

common::server::Executors executors() {
  auto& rt = *Runtime::get();
  return {rt.io(), rt.blocking()};
}

std::unique_ptr<PyRelayHandle> started(tl::expected<RunningRelay, ServerError> r, std::uint64_t instance_id) {
  if (!r) server_err(r.error());
  return std::make_unique<PyRelayHandle>(std::move(*r), instance_id);
}

}  // namespace

void add_server_methods(QorClass& cls) {
  cls.def(
      "relay_start_local",
      [](std::shared_ptr<PyBridgeInstance> self, std::string data_dir) {
        require_runtime_off_worker();
        tl::expected<RunningRelay, ServerError> r = tl::unexpected(ServerError(ServerError::Kind::Io, ""));
        {
          py::gil_scoped_release release;
          r = common::server::start_relay_local(data_dir, executors());
        }
        return started(std::move(r), self->core.instance_id());
      },
      py::arg("data_dir"),
      "Starts a relay on an OS-assigned loopback port with its blobs in the embedded blob database of "
      "`data_dir` (created 0700 when missing); blobs survive a restart on the same directory.");
  cls.def(
      "relay_start_in_memory",
      [](std::shared_ptr<PyBridgeInstance> self) {
        require_runtime_off_worker();
        tl::expected<RunningRelay, ServerError> r = tl::unexpected(ServerError(ServerError::Kind::Io, ""));
        {
          py::gil_scoped_release release;
          r = common::server::start_relay_in_memory(executors());
        }
        return started(std::move(r), self->core.instance_id());
      },
      "Starts a relay on an OS-assigned loopback port with its blobs in memory. The returned handle's "
      "`relay_url` property holds the WebSocket URL for clients.");
}

void register_server(py::module_& m) {
  py::class_<PyRelayHandle, std::unique_ptr<PyRelayHandle>> cls(
      m, "RelayHandle",
      "Opaque handle to a running relay server, created by relay_start_in_memory() or relay_start_local(). It "
      "accepts WebSocket connections at `relay_url` and can be stopped gracefully through shutdown().");
  cls.def_property_readonly(
      "relay_url", [](const PyRelayHandle& h) { return h.relay.relay_url(); },
      "The relay's WebSocket URL, ws://127.0.0.1:{port}/qor/v1.");
  cls.def_property_readonly(
      "relay_port", [](const PyRelayHandle& h) { return h.relay.port(); },
      "Returns the port the relay is listening on.");
  cls.def_property_readonly(
      "is_shutdown", [](const PyRelayHandle& h) { return h.relay.is_shutdown(); },
      "Returns ``True`` if shutdown has already been signaled.");
  cls.def(
      "shutdown", [](PyRelayHandle& h) { h.relay.shutdown(); },
      "Signals the relay to stop accepting new connections. Connection handlers in flight drain by themselves "
      "and are not cancelled.");
  cls.def("__repr__", [](const PyRelayHandle& h) { return "RelayHandle(url=" + h.relay.relay_url() + ")"; });
  add_public(m, "RelayHandle", cls);
}

}  // namespace qor::ffi::python
