// The CPython extension module `_qor_core`, imported by the package `qor_sdk`.
// Importing it builds the process runtime, adds the exception classes, the
// module functions, the `QOR` class with the method blocks of every area, the
// area classes and functions in their fixed order (each name also appended to
// `__all__`), and registers `shutdown_runtime(100)` with `atexit`.
#include <pybind11/pybind11.h>

#include "ffi/python/areas.h"
#include "ffi/python/binding.h"
#include "ffi/python/runtime.h"
#include "ffi/python/version.h"

namespace py = pybind11;
using namespace qor::ffi::python;

PYBIND11_MODULE(_qor_core, m) {
  m.doc() =
      "The bridge's entry point: importing it creates the process-wide runtime, registers an exit handler and "
      "adds the bridge's functions and classes.";
  try {
    Runtime::init();
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("the _qor_core runtime could not be created: ") + e.what());
  }

  register_exceptions(m);
  register_identity_class(m);

  m.def("runtime_is_initialized", [] { return Runtime::get() != nullptr; },
        "Returns True when the process-wide runtime exists.");
  add_public(m, "runtime_is_initialized", m.attr("runtime_is_initialized"));
  m.def("version", [] { return std::string(qor::ffi::VERSION); }, "The version of the native core.");
  add_public(m, "version", m.attr("version"));
  m.def(
      "shutdown_runtime",
      [](py::object _timeout_millis) {
        (void)to_u64(_timeout_millis, "_timeout_millis");
        auto* rt = Runtime::get();
        if (!rt) return;
        if (Runtime::on_runtime_thread()) {
          PyErr_SetString(PyExc_RuntimeError, ON_RUNTIME_THREAD);
          throw py::error_already_set();
        }
        // Tasks already running get 100 ms to progress; the runtime is not stopped.
        rt->sleep_on_runtime(std::chrono::milliseconds(100));
      },
      py::arg("_timeout_millis"), "Gives running tasks 100 ms on the runtime; the runtime keeps running.");
  add_public(m, "shutdown_runtime", m.attr("shutdown_runtime"));

  QorClass qor(m, "QOR", "One instance of the system: its storage, identities, contexts, transport and relays.");
  add_instance_methods(qor);
  add_identity_methods(qor);
  add_transport_methods(qor);
  add_context_runtime_methods(qor);
  add_context_methods(qor);
  add_context_road_methods(qor);
  add_context_reconnect_methods(qor);
  add_context_membership_methods(qor);
  add_server_methods(qor);
  add_public(m, "QOR", qor);

  auto partial = py::module_::import("functools").attr("partial");
  py::module_::import("atexit").attr("register")(partial(m.attr("shutdown_runtime"), 100));

  register_context(m);
  register_receive(m);
  register_context_road(m);
  register_context_reconnect(m);
  register_transport_status(m);
  register_sync(m);
  register_server(m);
  register_testing(m);
}
