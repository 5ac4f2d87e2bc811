#pragma once
// The registration steps of the module's areas, run by the initialiser in
// their fixed order, and the method blocks each area adds to `QOR`.
#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "ffi/python/instance.h"

namespace qor::transport {
class SuppressionChannel;
}

namespace qor::ffi::python {

namespace py = pybind11;
struct PyContextHandle;
using QorClass = py::class_<PyBridgeInstance, std::shared_ptr<PyBridgeInstance>>;

// Method blocks of `QOR`.
void add_instance_methods(QorClass& cls);
void add_transport_methods(QorClass& cls);
void add_server_methods(QorClass& cls);
void add_identity_methods(QorClass& cls);
void add_context_runtime_methods(QorClass& cls);
void add_context_methods(QorClass& cls);
// The main road: create, key packages, invite, join, send, membership, leave, restore.
void add_context_road_methods(QorClass& cls);
// Reconnecting after time offline, closing and finalising, draining events.
void add_context_reconnect_methods(QorClass& cls);
// Membership beyond the main road: who can be addressed, invitations evaluated.
void add_context_membership_methods(QorClass& cls);
// The instance's context runtime, built on first need (raised as the binding
// error otherwise); the caller must not be a runtime worker.
std::shared_ptr<context_runtime::InstanceRuntime> runtime_or_raise(PyBridgeInstance& self);
// Raises unless `did` is well formed and an identity this instance holds.
void require_held_identity(PyBridgeInstance& self, const std::string& did);
// The `handle` argument as a handle of this instance (TypeError for another
// type, the affinity error for another instance's handle).
const PyContextHandle& own_handle_or_raise(PyBridgeInstance& self, py::handle handle);
// A new PyMessageReceiver over a newly opened queue of the context
// (RuntimeError with the binding error's text for an unknown context).
py::object open_receiver(PyBridgeInstance& self, const std::string& context_id);

// Starts the relay-suppression scoring task of one connection.
void spawn_suppression_scoring_task(std::weak_ptr<PyBridgeInstance> instance, common::CancelToken cancel,
                                    std::shared_ptr<transport::SuppressionChannel> signals, std::string relay_url);

// Area steps.
void register_identity_class(py::module_& m);
void register_identity_testing(py::module_& testing);
void register_transport_status(py::module_& m);
void register_sync(py::module_& m);
void register_server(py::module_& m);
// PyMessage and PyMessageReceiver.
void register_receive(py::module_& m);
// PyContextParams, PyContextHandle and the parameter and template functions.
void register_context(py::module_& m);
void register_context_testing(py::module_& testing);
// PySealedInvitation and PyInviteMemberOutcome.
void register_context_road(py::module_& m);
// PyReconnectReport and PyContextReconnectResult.
void register_context_reconnect(py::module_& m);
void register_receive_testing(py::module_& testing);
void register_runtime_testing(py::module_& testing);
// Internal hooks for the test suite, kept out of `__all__`.
void register_testing(py::module_& m);

}  // namespace qor::ffi::python
