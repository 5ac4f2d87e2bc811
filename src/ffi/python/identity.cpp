// Identities from Python: `QOR.identity_create` (key file custody),
// `QOR.identity_create_with_custody` (a Python KeyCustodyProvider),
// `QOR.identity_load` (from storage and the key file, in any later process),
// `QOR.identity_resolve`, and the `PyIdentity` handle they return.
#include <pybind11/stl.h>

#include <algorithm>

#include "common/log.h"
#include "ffi/python/areas.h"
#include "ffi/python/binding.h"
#include "ffi/python/convert.h"
#include "ffi/python/custody.h"
#include "ffi/python/runtime.h"
#include "identity/relay_client/relay_client_channels.h"
#include "identity/service/identity_service.h"

namespace qor::ffi::python {
namespace {

using identity::service::IdentityInfo;
using identity::service::ServiceError;

struct PyIdentity {
  std::uint64_t instance_id;
  IdentityInfo info;
};

// A read-only copy of one resolved DID document.
struct PyDIDDocument {
  std::uint64_t instance_id;
  did::DidDocument document;
};

QorPyError to_binding_error(const ServiceError& e) {
  switch (e.kind) {
    case ServiceError::Kind::Validation: return QorPyError::validation_with_code(e.message, e.code);
    case ServiceError::Kind::Permission: return QorPyError(QorPyError::Kind::Permission, e.message, e.code);
    case ServiceError::Kind::Identity: break;
  }
  return QorPyError::identity_with_code(e.message, e.code);
}

// Makes the identity known to the context runtime, so that contexts can run
// as it. Called with the interpreter lock released.
void register_with_runtime(PyBridgeInstance& self, const tl::expected<IdentityInfo, ServiceError>& r) {
  if (!r) return;
  if (auto reg = self.register_local_identity(r->did); !reg) {
    log::warn("_qor_core::identity", "identity not registered with the context runtime",
              {{"did", r->did}, {"error", reg.error().message()}});
  }
}

PyIdentity finish(const PyBridgeInstance& self, tl::expected<IdentityInfo, ServiceError> r) {
  if (!r) raise(to_binding_error(r.error()));
  return PyIdentity{self.core.instance_id(), std::move(*r)};
}

// Custody of a stored identity, by the label it was created with.
tl::expected<std::shared_ptr<platform::KeyCustody>, ServiceError> open_custody(const std::string& label) {
  if (label != "file") {
    return tl::unexpected(ServiceError::identity(
        "identity custody '" + label + "' cannot be reopened from storage; create it again with its provider"));
  }
  auto c = parse_custody_with_seed("file", std::nullopt);
  if (!c) return tl::unexpected(ServiceError{ServiceError::Kind::Identity, c.error().code(), c.error().message()});
  return std::shared_ptr<platform::KeyCustody>(*c);
}

std::shared_ptr<identity::service::IdentityService> service_of(PyBridgeInstance& self) {
  if (self.core.is_shutdown()) raise(QorPyError::identity("bridge instance has been permanently shut down"));
  return self.identity_service();
}

}  // namespace

std::shared_ptr<identity::service::IdentityService> PyBridgeInstance::identity_service() {
  std::lock_guard lock(identity_service_mu_);
  if (!identity_service_) {
    identity::service::IdentityServiceOptions options;
    if (storage) options.storage = storage->storage;
    if (!identity_relays_.empty()) {
      options.relay_urls = identity_relays_;
      options.relays = relay_channels_;
    }
    identity_service_ = std::make_shared<identity::service::IdentityService>(std::move(options));
  }
  return identity_service_;
}

void PyBridgeInstance::apply_identity_relays_locked() {
  if (!relay_channels_) relay_channels_ = std::make_shared<identity::RelayClientChannels>();
  if (identity_service_) identity_service_->set_relays(identity_relays_, relay_channels_);
}

void PyBridgeInstance::add_identity_relay(const std::string& url) {
  std::lock_guard lock(identity_service_mu_);
  if (std::find(identity_relays_.begin(), identity_relays_.end(), url) != identity_relays_.end()) return;
  identity_relays_.push_back(url);
  apply_identity_relays_locked();
}

void PyBridgeInstance::remove_identity_relay(const std::string& url) {
  std::lock_guard lock(identity_service_mu_);
  auto it = std::find(identity_relays_.begin(), identity_relays_.end(), url);
  if (it == identity_relays_.end()) return;
  identity_relays_.erase(it);
  apply_identity_relays_locked();
}

void register_identity_class(py::module_& m) {
  py::class_<PyIdentity> cls(m, "PyIdentity", "A handle on an identity held by one QOR instance.");
  cls.def_property_readonly("did", [](const PyIdentity& i) { return i.info.did; }, "The identity's DID.");
  cls.def_property_readonly("custody", [](const PyIdentity& i) { return i.info.custody; },
                            "Where its keys live: \"file\" or \"callback\".");
  cls.def_property_readonly("verifying_key", [](const PyIdentity& i) { return i.info.verifying_key; },
                            "Lower-case hex of the identity key's public key, or None.");
  cls.def_property_readonly("agent_public_key", [](const PyIdentity& i) { return i.info.agent_public_key; },
                            "publicKeyMultibase of the \"#agent\" key, or None.");
  cls.def_property_readonly("has_agent_key", [](const PyIdentity& i) { return i.info.has_agent_key; },
                            "Whether the document has an \"#agent\" key.");
  cls.def_property_readonly("instance_id", [](const PyIdentity& i) { return i.instance_id; },
                            "The instance_id of the QOR instance that made this handle.");
  cls.def("__str__", [](const PyIdentity& i) { return i.info.did; });
  cls.def("__repr__", [](const PyIdentity& i) { return "PyIdentity(did=" + i.info.did + ")"; });
  add_public(m, "PyIdentity", cls);

  py::class_<PyDIDDocument> doc(m, "PyDIDDocument", "A read-only view of one resolved DID document.");
  doc.def_property_readonly("id", [](const PyDIDDocument& d) { return d.document.id; }, "The DID described.");
  doc.def_property_readonly(
      "verification_methods",
      [](const PyDIDDocument& d) {
        py::list out;
        for (const auto& vm : d.document.verification_method) {
          py::dict e;
          e["id"] = vm.id;
          e["type"] = vm.type;
          e["controller"] = vm.controller;
          e["public_key_multibase"] = vm.public_key_multibase;
          out.append(e);
        }
        return out;
      },
      "One dict per verification method (id, type, controller, public_key_multibase).");
  doc.def_property_readonly(
      "services",
      [](const PyDIDDocument& d) {
        py::list out;
        for (const auto& s : d.document.service) {
          py::dict e;
          e["id"] = s.id;
          e["type"] = s.type;
          e["service_endpoint"] = s.service_endpoint;
          out.append(e);
        }
        return out;
      },
      "One dict per service (id, type, service_endpoint).");
  doc.def_property_readonly("also_known_as", [](const PyDIDDocument& d) { return d.document.also_known_as; });
  doc.def_property_readonly("authentication", [](const PyDIDDocument& d) { return d.document.authentication; });
  doc.def_property_readonly("assertion_methods", [](const PyDIDDocument& d) { return d.document.assertion_method; });
  doc.def_property_readonly("has_agent_key", [](const PyDIDDocument& d) { return d.document.has_agent_key(); });
  doc.def_property_readonly(
      "agent_public_key",
      [](const PyDIDDocument& d) -> std::optional<std::string> {
        if (const auto* vm = d.document.agent_verification_method()) return vm->public_key_multibase;
        return std::nullopt;
      },
      "publicKeyMultibase of the \"#agent\" method, or None.");
  doc.def_property_readonly("instance_id", [](const PyDIDDocument& d) { return d.instance_id; },
                            "The instance_id of the QOR instance that resolved it.");
  doc.def(
      "to_dict",
      [](const PyDIDDocument& d) { return types::json_value_to_py(nlohmann::json::parse(d.document.to_json())); },
      "The document in its JSON form, as a dict.");
  doc.def("__str__", [](const PyDIDDocument& d) { return d.document.id; });
  doc.def("__repr__", [](const PyDIDDocument& d) { return "PyDIDDocument(id=" + common::validate::quoted(d.document.id) + ")"; });
  add_public(m, "PyDIDDocument", doc);
}

void add_identity_methods(QorClass& cls) {
  cls.def(
      "identity_create",
      [](std::shared_ptr<PyBridgeInstance> self, const std::string& custody, std::optional<py::bytes> testing_seed) {
        std::optional<util::SecretBytes> seed;
        if (testing_seed) {
          auto b = bytes_of(*testing_seed);
          if (b->size() != 32) {
            raise(QorPyError::validation_with_code(
                "testing_seed must be exactly 32 bytes, got " + std::to_string(b->size()), "QOR-VALID-7007"));
          }
          seed = util::SecretBytes::take(*b);
        }
        auto c = parse_custody_with_seed(custody, std::move(seed));
        if (!c) raise(c.error());
        require_runtime_off_worker();
        auto service = service_of(*self);
        tl::expected<IdentityInfo, ServiceError> r;
        {
          py::gil_scoped_release release;
          r = service->create(*c, (*c)->custody_label());
          register_with_runtime(*self, r);
        }
        return finish(*self, std::move(r));
      },
      py::arg("custody"), py::arg("testing_seed") = py::none(),
      "Creates a did:dht identity whose keys live in the key file ~/.qor/keys.bin (custody \"file\" or "
      "\"platform\"; QOR_KEY_PASSPHRASE protects it), publishes and persists it.");
  cls.def(
      "identity_create_with_custody",
      [](std::shared_ptr<PyBridgeInstance> self, py::object provider) {
        auto c = accept_provider(provider);
        if (!c) raise(c.error());
        require_runtime_off_worker();
        auto service = service_of(*self);
        tl::expected<IdentityInfo, ServiceError> r;
        {
          // The provider is called from another thread, which needs the lock.
          py::gil_scoped_release release;
          r = service->create(*c, "callback");
          register_with_runtime(*self, r);
        }
        return finish(*self, std::move(r));
      },
      py::arg("provider"), "Creates a did:dht identity whose keys live in a Python KeyCustodyProvider.");
  cls.def(
      "identity_load",
      [](std::shared_ptr<PyBridgeInstance> self, const std::string& did) {
        check_arg(common::validate::validate_did(did));
        if (did.rfind("did:dht:", 0) != 0) {
          raise(QorPyError::identity("unsupported DID method: " + did + " -- only did:dht is supported"));
        }
        require_runtime_off_worker();
        auto service = service_of(*self);
        tl::expected<IdentityInfo, ServiceError> r;
        {
          py::gil_scoped_release release;
          r = service->load(did, open_custody);
          register_with_runtime(*self, r);
        }
        return finish(*self, std::move(r));
      },
      py::arg("did"),
      "Loads an identity of this instance's storage (in any later process; file custody reopens the key file).");
  cls.def(
      "identity_resolve",
      [](std::shared_ptr<PyBridgeInstance> self, const std::string& did) -> py::object {
        check_arg(common::validate::validate_did(did));
        require_runtime_off_worker();
        auto service = service_of(*self);
        identity::IdentityResult<std::optional<identity::ResolvedDidDocument>> r;
        {
          py::gil_scoped_release release;
          r = service->resolve(did);
        }
        if (!r) raise(to_binding_error(identity::service::from_identity_error(r.error())));
        if (!*r) return py::none();
        return py::cast(PyDIDDocument{self->core.instance_id(), (*r)->document});
      },
      py::arg("did"),
      "Resolves a DID to its verified DID document (a PyDIDDocument; to_dict() gives its JSON form), or None when "
      "no record is found.");
}

void register_identity_testing(py::module_& t) {
  t.def("identity_sign", [](std::shared_ptr<PyBridgeInstance> self, const std::string& did, py::bytes message) {
    std::string m = message;
    tl::expected<platform::Signature, ServiceError> r;
    {
      py::gil_scoped_release release;
      r = self->identity_service()->sign(did, did::SigningKeyId::Active, util::as_bytes(m));
    }
    if (!r) raise(to_binding_error(r.error()));
    return py::bytes(reinterpret_cast<const char*>(r->data()), r->size());
  });
}

}  // namespace qor::ffi::python
