// The main road of a context as Python walks it: `QOR.context_create`,
// `reserve_key_package`, `invite_member` (with `PyInviteMemberOutcome`),
// `invitations_fetch`, `context_join_from_welcome` (with
// `PySealedInvitation`), `context_send`, the membership queries,
// `context_leave`, and listing and restoring stored contexts.
//
// Every call that names an identity acts only for an identity this instance
// holds; context ids are checked (64 hex digits) before they reach storage.
// Blocking calls release the interpreter lock while they wait.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bytes/hex.h"
#include "ffi/context_runtime/instance_runtime.h"
#include "ffi/python/areas.h"
#include "ffi/python/binding.h"
#include "ffi/python/context_types.h"
#include "identity/service/identity_service.h"
#include "runtime/lifecycle/sealed_invitation.h"

namespace qor::ffi::python {
namespace {

using context_runtime::InstanceRuntime;
using runtime::lifecycle::SealedInvitation;

// The sealed invitation as Python holds it.
struct PySealedInvitation {
  SealedInvitation s;
};

struct PyInviteMemberOutcome {
  SealedInvitation bundle;
  bool delivered = false;
};

py::bytes road_bytes(const util::Bytes& b) { return py::bytes(reinterpret_cast<const char*>(b.data()), b.size()); }

PyContextHandle& road_handle(py::handle h) {
  try {
    return h.cast<PyContextHandle&>();
  } catch (const py::cast_error&) {
    PyErr_SetString(PyExc_TypeError, ("argument 'handle': '" + std::string(Py_TYPE(h.ptr())->tp_name) +
                                      "' object cannot be converted to 'PyContextHandle'")
                                         .c_str());
    throw py::error_already_set();
  }
}


void road_require_context_id(const std::string& id) {
  check_arg(common::validate::validate_context_id(id));
  const bool hex = id.size() == 64 && std::all_of(id.begin(), id.end(), [](char c) {
                     return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                   });
  if (!hex) raise(QorPyError::validation("context_id must be 64 lower-case hexadecimal characters"));
}

// A handle of this instance, its context id checked.
const PyContextHandle& road_own_handle(PyBridgeInstance& self, py::handle handle) {
  auto& h = road_handle(handle);
  if (h.instance_id != self.core.instance_id()) raise(QorPyError::handle_affinity());
  return h;
}

PyContextHandle road_make_handle(PyBridgeInstance& self, const InstanceRuntime::Opened& o) {
  PyContextHandle h{o.context_id, o.creator_did, PyContextParams::from_core_params(o.params),
                    std::make_shared<HandleState>(), self.core.instance_id()};
  h.set_state("active");
  return h;
}

// Runs `f` without the interpreter lock and raises its error as a context error.
template <class F>
auto road_call(F&& f) {
  decltype(f()) r = [&] {
    py::gil_scoped_release release;
    return f();
  }();
  if (!r) raise(QorPyError::context(r.error()));
  if constexpr (!std::is_void_v<typename decltype(r)::value_type>) return std::move(*r);
}

void register_invitation_classes(py::module_& m) {
  py::class_<PySealedInvitation> inv(m, "PySealedInvitation",
                                     "An invitation sealed to its invitee: the context id and inviting DID it is bound "
                                     "to, the HPKE encapsulated key and the sealed bundle.");
  inv.def(py::init([](const std::string& context_id, const std::string& creator_did, py::object enc,
                      py::object ciphertext) {
            auto e = bytes_of(enc);
            if (!e) raise(QorPyError::validation("enc: " + e.error()));
            auto c = bytes_of(ciphertext);
            if (!c) raise(QorPyError::validation("ciphertext: " + c.error()));
            return PySealedInvitation{SealedInvitation{context_id, creator_did, std::move(*e), std::move(*c)}};
          }),
          py::arg("context_id"), py::arg("creator_did"), py::arg("enc"), py::arg("ciphertext"));
  inv.def_property_readonly("context_id", [](const PySealedInvitation& p) { return p.s.context_id; });
  inv.def_property_readonly("creator_did", [](const PySealedInvitation& p) { return p.s.creator_did; });
  inv.def_property_readonly("enc", [](const PySealedInvitation& p) { return road_bytes(p.s.enc); });
  inv.def_property_readonly("ciphertext", [](const PySealedInvitation& p) { return road_bytes(p.s.ciphertext); });
  inv.def("__repr__", [](const PySealedInvitation& p) {
    return "PySealedInvitation(context_id='" + p.s.context_id + "', creator_did='" + p.s.creator_did +
           "', ciphertext_len=" + std::to_string(p.s.ciphertext.size()) + ")";
  });
  add_public(m, "PySealedInvitation", inv);

  py::class_<PyInviteMemberOutcome> out(m, "PyInviteMemberOutcome",
                                        "What invite_member did: the sealed invitation, and whether it was stored on "
                                        "the relay for the invitee.");
  out.def_property_readonly(
      "bundle", [](const PyInviteMemberOutcome& o) { return PySealedInvitation{o.bundle}; },
      "The sealed invitation (the `sealed` argument of context_join_from_welcome).");
  out.def_property_readonly(
      "delivered", [](const PyInviteMemberOutcome& o) { return o.delivered; },
      "True when the invitation waits on the relay for the invitee (invitations_fetch finds it).");
  out.def("__repr__", [](const PyInviteMemberOutcome& o) {
    return std::string("PyInviteMemberOutcome(context_id='") + o.bundle.context_id +
           "', delivered=" + (o.delivered ? "True" : "False") + ")";
  });
  add_public(m, "PyInviteMemberOutcome", out);
}

}  // namespace

void register_context_road(py::module_& m) { register_invitation_classes(m); }

void add_context_road_methods(QorClass& cls) {
  cls.def(
      "context_create",
      [](std::shared_ptr<PyBridgeInstance> self, const std::string& identity_did, py::dict params) {
        check_arg(common::validate::validate_did(identity_did));
        auto parsed = PyContextParams::from_py_dict(params);
        require_held_identity(*self, identity_did);
        auto built = parsed.build();
        if (!built) {
          PyErr_SetString(PyExc_RuntimeError, built.error().c_str());
          throw py::error_already_set();
        }
        auto rt = runtime_or_raise(*self);
        auto opened = road_call([&] { return rt->create_context(identity_did, *built); });
        PyContextHandle h{opened.context_id, identity_did, parsed, std::make_shared<HandleState>(),
                          self->core.instance_id()};
        h.set_state("active");
        return h;
      },
      py::arg("identity_did"), py::arg("params"),
      "Creates a context as the local identity `identity_did` with the "
      "parameters in the dict `params` (see PyContextParams) and returns its PyContextHandle, active. An encrypted "
      "context announces its creator's routing pseudonym.");
  cls.def(
      "reserve_key_package",
      [](std::shared_ptr<PyBridgeInstance> self, const std::string& owning_did) {
        require_held_identity(*self, owning_did);
        auto rt = runtime_or_raise(*self);
        auto offer = road_call([&] { return rt->reserve_key_package(owning_did); });
        return py::make_tuple(offer.reservation_id, road_bytes(offer.key_package));
      },
      py::arg("owning_did"),
      "Reserves a single-use MLS key package of the local identity: returns "
      "(reservation_id, key_package_bytes). Hand the bytes to the inviter; keep the id for "
      "context_join_from_welcome.");
  cls.def(
      "invite_member",
      [](std::shared_ptr<PyBridgeInstance> self, const std::string& context_id, const std::string& creator_did,
         const std::string& invitee_did, py::object invitee_key_package, py::object relay_urls) {
        road_require_context_id(context_id);
        require_held_identity(*self, creator_did);
        check_arg(common::validate::validate_did(invitee_did));
        auto kp = bytes_of(invitee_key_package);
        if (!kp) {
          PyErr_SetString(PyExc_TypeError, ("argument 'invitee_key_package': " + kp.error()).c_str());
          throw py::error_already_set();
        }
        if (PyUnicode_Check(relay_urls.ptr())) {
          PyErr_SetString(PyExc_TypeError, "argument 'relay_urls': Can't extract `str` to `Vec`");
          throw py::error_already_set();
        }
        auto urls = relay_urls.cast<std::vector<std::string>>();
        for (const auto& u : urls) check_arg(common::validate::validate_relay_url(u));
        auto rt = runtime_or_raise(*self);
        auto outcome = road_call([&] { return rt->invite_member(context_id, creator_did, invitee_did, *kp, urls); });
        return PyInviteMemberOutcome{std::move(outcome.invitation), outcome.delivered};
      },
      py::arg("context_id"), py::arg("creator_did"), py::arg("invitee_did"), py::arg("invitee_key_package"),
      py::arg("relay_urls"),
      "Adds the invitee "
      "(with the key package it reserved) to the context as the local member `creator_did`, seals the invitation to "
      "the invitee and stores it on the relay for it. Returns a PyInviteMemberOutcome.");
  cls.def(
      "invitations_fetch",
      [](std::shared_ptr<PyBridgeInstance> self, const std::string& identity_did) {
        require_held_identity(*self, identity_did);
        auto rt = runtime_or_raise(*self);
        auto found = road_call([&] { return rt->fetch_invitations(identity_did); });
        std::vector<PySealedInvitation> out;
        for (auto& s : found) out.push_back(PySealedInvitation{std::move(s)});
        return out;
      },
      py::arg("identity_did"),
      "The sealed invitations waiting on the relay for the local identity, "
      "oldest first (a list of PySealedInvitation; empty when none). Needs the relay transport.");
  cls.def(
      "context_join_from_welcome",
      [](std::shared_ptr<PyBridgeInstance> self, const std::string& owning_did, const PySealedInvitation& sealed,
         const std::string& reservation_id) {
        require_held_identity(*self, owning_did);
        road_require_context_id(sealed.s.context_id);
        check_arg(common::validate::validate_did(sealed.s.creator_did));
        if (sealed.s.enc.size() != 32) {
          raise(QorPyError::validation("sealed invitation enc must be 32 bytes, got " +
                                       std::to_string(sealed.s.enc.size())));
        }
        auto rt = runtime_or_raise(*self);
        auto opened = road_call([&] { return rt->join_from_welcome(owning_did, sealed.s, reservation_id); });
        return road_make_handle(*self, opened);
      },
      py::arg("owning_did"), py::arg("sealed"), py::arg("reservation_id"),
      "Joins the context of a sealed invitation "
      "as the local identity `owning_did` with the key package reserved under `reservation_id`, announces the "
      "member's routing pseudonym and returns the PyContextHandle, active.");
  cls.def(
      "context_send",
      [](std::shared_ptr<PyBridgeInstance> self, py::object handle, const std::string& identity_did, py::object payload,
         py::object spending_ucan_jwt) {
        const auto& h = road_own_handle(*self, handle);
        require_held_identity(*self, identity_did);
        auto bytes = bytes_of(payload);
        if (!bytes) {
          PyErr_SetString(PyExc_TypeError, ("argument 'payload': " + bytes.error()).c_str());
          throw py::error_already_set();
        }
        if (!spending_ucan_jwt.is_none())
          raise(QorPyError::context("spending tokens are not accepted: this context's sends are not priced"));
        if (h.state_text() != "active")
          raise(QorPyError::context("cannot send to context in '" + h.state_text() + "' state"));
        auto rt = runtime_or_raise(*self);
        road_call([&] { return rt->send(h.context_id, identity_did, std::move(*bytes)); });
      },
      py::arg("handle"), py::arg("identity_did"), py::arg("payload"), py::arg("spending_ucan_jwt") = py::none(),
      "Sends `payload` (bytes) to every "
      "other member of the context as the local member `identity_did`: signed, encrypted, through the configured "
      "transport. Members receive it with context_receive.");
  cls.def(
      "context_member_dids",
      [](std::shared_ptr<PyBridgeInstance> self, py::object handle) {
        const auto& h = road_own_handle(*self, handle);
        auto rt = runtime_or_raise(*self);
        py::gil_scoped_release release;
        return rt->member_dids(h.context_id);
      },
      py::arg("handle"),
      "The member DIDs of the context (sorted); empty for an unknown context.");
  cls.def(
      "context_member_count",
      [](std::shared_ptr<PyBridgeInstance> self, py::object handle) {
        const auto& h = road_own_handle(*self, handle);
        auto rt = runtime_or_raise(*self);
        py::gil_scoped_release release;
        return rt->member_count(h.context_id);
      },
      py::arg("handle"), "The number of members, or None for an unknown context.");
  cls.def(
      "context_is_member",
      [](std::shared_ptr<PyBridgeInstance> self, py::object handle, const std::string& did) {
        const auto& h = road_own_handle(*self, handle);
        check_arg(common::validate::validate_did(did));
        auto rt = runtime_or_raise(*self);
        py::gil_scoped_release release;
        return rt->is_member(h.context_id, did);
      },
      py::arg("handle"), py::arg("did"), "Whether `did` is a member.");
  cls.def(
      "context_member_role",
      [](std::shared_ptr<PyBridgeInstance> self, py::object handle, const std::string& did) {
        const auto& h = road_own_handle(*self, handle);
        check_arg(common::validate::validate_did(did));
        auto rt = runtime_or_raise(*self);
        py::gil_scoped_release release;
        return rt->member_role(h.context_id, did);
      },
      py::arg("handle"), py::arg("did"),
      "The role name of a member (\"admin\", \"member\", ...), or None.");
  cls.def(
      "context_leave",
      [](std::shared_ptr<PyBridgeInstance> self, py::object handle, const std::string& identity_did) {
        const auto& h = road_own_handle(*self, handle);
        require_held_identity(*self, identity_did);
        auto rt = runtime_or_raise(*self);
        road_call([&] { return rt->leave(h.context_id, identity_did); });
        (void)self->ffi_states.close_receive_channel(h.context_id);
        h.set_state("closed");
      },
      py::arg("handle"), py::arg("identity_did"),
      "Takes the local member `identity_did` out of the context; its "
      "receive queue ends after the messages it holds.");
  cls.def(
      "list_contexts",
      [](std::shared_ptr<PyBridgeInstance> self) {
        auto rt = runtime_or_raise(*self);
        return road_call([&] { return rt->stored_contexts(); });
      },
      "The contexts stored by this instance: a list of (context_id, state) pairs.");
  cls.def(
      "restore_context",
      [](std::shared_ptr<PyBridgeInstance> self, const std::string& context_id) {
        road_require_context_id(context_id);
        auto rt = runtime_or_raise(*self);
        auto opened = road_call([&] { return rt->restore_context(context_id); });
        return road_make_handle(*self, opened);
      },
      py::arg("context_id"),
      "Brings one stored active context back with its own stored parameters and "
      "returns its PyContextHandle; it sends and receives again.");
  cls.def(
      "restore_all_contexts",
      [](std::shared_ptr<PyBridgeInstance> self) {
        auto rt = runtime_or_raise(*self);
        road_call([&] { return rt->restore_all_contexts(); });
        auto stored = road_call([&] { return rt->stored_contexts(); });
        std::vector<PyContextHandle> out;
        for (const auto& [id, state] : stored) {
          if (state != "Active") continue;
          auto described = road_call([&] { return rt->describe(id); });
          out.push_back(road_make_handle(*self, described));
        }
        return out;
      },
      "Brings back every stored active context (after a restart) and returns their "
      "PyContextHandles; each sends and receives again.");
}

std::shared_ptr<context_runtime::InstanceRuntime> runtime_or_raise(PyBridgeInstance& self) {
  require_runtime_off_worker();
  if (self.core.is_suspended())
    raise(QorPyError::context("bridge is suspended — call resume() before performing operations"));
  tl::expected<std::shared_ptr<context_runtime::InstanceRuntime>, QorPyError> rt = tl::unexpected(QorPyError::context(""));
  {
    py::gil_scoped_release release;
    rt = self.context_runtime();
  }
  if (!rt) raise(rt.error());
  return *rt;
}

void require_held_identity(PyBridgeInstance& self, const std::string& did) {
  check_arg(common::validate::validate_did(did));
  if (!self.identity_service()->contains(did))
    raise(QorPyError::identity("identity '" + did + "' not found in registry -- was it created with py_identity_create?"));
}

const PyContextHandle& own_handle_or_raise(PyBridgeInstance& self, py::handle handle) {
  const PyContextHandle* h = nullptr;
  try {
    h = &handle.cast<const PyContextHandle&>();
  } catch (const py::cast_error&) {
    PyErr_SetString(PyExc_TypeError, ("argument 'handle': '" + std::string(Py_TYPE(handle.ptr())->tp_name) +
                                      "' object cannot be converted to 'PyContextHandle'")
                                         .c_str());
    throw py::error_already_set();
  }
  if (h->instance_id != self.core.instance_id()) raise(QorPyError::handle_affinity());
  return *h;
}

}  // namespace qor::ffi::python
