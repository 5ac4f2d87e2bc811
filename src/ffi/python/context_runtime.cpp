// The instance's context runtime as the module builds and reaches it: the
// key source over the instance's identities, building the runtime on first
// need (identities and DID resolution first, then storage-backed persistence,
// then the supervisor), the accessor every context operation calls first,
// the delivery sink that feeds receive queues, and the two transport
// configuration methods of `QOR`.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bytes/hex.h"
#include "common/log.h"
#include "ffi/context_runtime/instance_runtime.h"
#include "ffi/python/areas.h"
#include "ffi/python/binding.h"
#include "ffi/python/custody.h"
#include "ffi/python/runtime.h"
#include "identity/service/identity_backed_resolver.h"
#include "identity/service/identity_service.h"
#include "runtime/executor/runtime.h"
#include "transport/client/heartbeat.h"
#include "transport/client/profile.h"

namespace qor::ffi::python {
namespace {

using context_runtime::InstanceRuntime;
using context_runtime::TransportChoice;

constexpr std::string_view TARGET = "_qor_core::runtime";

// Keys of the instance's identities; every other DID through the identity
// service's resolver as it stands at the moment of the lookup.
class IdentityKeys final : public context_runtime::KeySource {
 public:
  explicit IdentityKeys(std::shared_ptr<identity::service::IdentityService> service) : service_(std::move(service)) {}

  bool holds(const std::string& did) const override { return service_->contains(did); }

  tl::expected<util::Bytes, std::string> sign(const std::string& did, did::SigningKeyId key,
                                              util::ByteView message) const override {
    if (!service_->contains(did)) return tl::unexpected("identity " + did + " is not held by this instance");
    auto s = service_->sign(did, key, message);
    if (!s) return tl::unexpected(s.error().message);
    return util::Bytes(s->begin(), s->end());
  }

  tl::expected<did::PublicKey, std::string> resolve_key(const std::string& did, did::SigningKeyId key) const override {
    identity::service::IdentityBackedDidResolver resolver(service_->resolver());
    auto k = resolver.verifying_key(did, key);
    if (!k) return tl::unexpected(k.error().text.empty() ? "cannot resolve " + did : k.error().text);
    return did::PublicKey(*k);
  }

  tl::expected<CustodyKey, std::string> custody_key(const std::string& did) const override {
    auto k = service_->custody_key(did, did::SigningKeyId::Active);
    if (!k) return tl::unexpected(k.error().message);
    return CustodyKey{k->custody, k->handle};
  }

  tl::expected<util::SecretBytes, std::string> signing_seed(const std::string& did) const override {
    auto k = service_->custody_key(did, did::SigningKeyId::Active);
    if (!k) return tl::unexpected(k.error().message);
    auto ffi = std::dynamic_pointer_cast<FfiKeyCustody>(k->custody);
    if (!ffi) return tl::unexpected("the custody of " + did + " does not release its signing key");
    auto seed = ffi->export_ed25519_signing_key(k->handle);
    if (!seed) return tl::unexpected("failed to export signing key: " + seed.error().to_string());
    return std::move(*seed);
  }

 private:
  std::shared_ptr<identity::service::IdentityService> service_;
};

// The family handlers the instance installs: the main road's lifecycle and
// messaging families, built over the instance's runtime.
runtime::actor::FamilySlots instance_families(std::weak_ptr<InstanceRuntime> rt) {
  return context_runtime::main_road_families(std::move(rt));
}

const char* const NOT_ATTACHED =
    "ContextManager not yet attached — call py_context_create, py_context_join, py_context_import, or "
    "init_context_manager first";

}  // namespace

PyBridgeInstance::~PyBridgeInstance() = default;

tl::expected<std::shared_ptr<InstanceRuntime>, QorPyError> PyBridgeInstance::context_runtime() {
  std::shared_ptr<InstanceRuntime> built_now;
  {
    std::lock_guard lock(runtime_mu_);
    if (runtime_) return runtime_;
    if (!storage) {
      return tl::unexpected(QorPyError(
          QorPyError::Kind::Context,
          "storage-before-supervisor precondition failed: no storage provider set on the bridge instance — the "
          "runtime never defaults storage. Select storage via QOR({...}) / QOR.with_storage({...}) first.",
          "QOR-STORAGE-8000"));
    }
    auto* rt = Runtime::get();
    if (!rt) return tl::unexpected(QorPyError::context(RUNTIME_NOT_INITIALISED));
    context_runtime::InstanceRuntimeOptions options;
    options.runtime = &rt->executor();
    // DID resolution first: every key the runtime checks resolves through it.
    options.keys = std::make_shared<IdentityKeys>(identity_service());
    options.storage = storage->storage;
    options.persistence = core.persistence();
    options.families = instance_families;
    // Deliveries go to the context's receive queue; they never take the
    // interpreter lock, so any thread may deliver.
    options.deliver = [weak = weak_from_this()](const std::string& context_id, const std::string& sender_did,
                                                util::Bytes payload,
                                                double timestamp) -> tl::expected<void, std::string> {
      auto self = weak.lock();
      if (!self) return tl::unexpected(std::string("bridge instance is gone"));
      auto r = self->deliver(context_id, sender_did, std::move(payload), timestamp);
      if (!r) return tl::unexpected(r.error().message());
      return {};
    };
    // A context gets its binding state (and so its receive queue) before
    // anything can arrive for it, also when it comes back at a restore.
    options.opened = [weak = weak_from_this()](const std::string& context_id, const std::string& owner_did,
                                               const std::string&, const protocol::context::params::ContextParams& p) {
      auto self = weak.lock();
      if (!self || self->ffi_states.contains(context_id)) return;
      std::vector<std::string> ceiling;
      for (const auto& c : p.ceiling) ceiling.push_back(c.name());
      if (auto r = self->ffi_states.register_context(context_id, owner_did, ceiling); !r)
        log::warn(TARGET, "registering a context's binding state failed",
                  {{"context_id", context_id}, {"error", r.error().message()}});
    };
    auto built = InstanceRuntime::create(std::move(options));
    if (!built) {
      log::error(TARGET, "build_supervisor failed", {{"error", built.error()}});
      return tl::unexpected(QorPyError::context(built.error()));
    }
    runtime_ = *built;
    built_now = runtime_;
  }
  core.set_supervisor(built_now);
  // Identities this instance already holds run contexts from now on
  // (registered outside the lock: registering waits on the runtime).
  for (const auto& did : identity_service()->dids()) {
    if (auto r = built_now->register_local_did(did); !r) {
      log::warn(TARGET, "registering a local identity failed", {{"did", did}, {"error", r.error()}});
    }
  }
  return built_now;
}

std::shared_ptr<InstanceRuntime> PyBridgeInstance::context_runtime_if_built() const {
  std::lock_guard lock(runtime_mu_);
  return runtime_;
}

tl::expected<void, QorPyError> PyBridgeInstance::register_local_identity(const std::string& did) {
  auto rt = context_runtime();
  if (!rt) return tl::unexpected(rt.error());
  if (auto r = (*rt)->register_local_did(did); !r) return tl::unexpected(QorPyError::context(r.error()));
  return {};
}

tl::expected<std::shared_ptr<InstanceRuntime>, QorPyError> PyBridgeInstance::attached_runtime() const {
  if (core.is_suspended()) {
    return tl::unexpected(QorPyError::context("bridge is suspended — call resume() before performing operations"));
  }
  if (core.is_shutdown()) log::warn(TARGET, "context_manager() called after shutdown — operations may fail");
  auto rt = context_runtime_if_built();
  if (!rt) return tl::unexpected(QorPyError::context(NOT_ATTACHED));
  return rt;
}

tl::expected<void, QorPyError> PyBridgeInstance::deliver(const std::string& context_id, std::string sender_did,
                                                         util::Bytes payload, double timestamp) {
  return ffi_states.deliver(common::ReceivedMessage{std::move(sender_did), std::move(payload), context_id, timestamp,
                                                    core.instance_id()});
}

void PyBridgeInstance::remove_context(const std::string& context_id) {
  ffi_states.remove(context_id);
  core.remove_known_context(context_id);
  core.remove_economy_state(context_id);
}

std::shared_ptr<transport::TransportAdapter> PyBridgeInstance::context_relay() const {
  std::lock_guard lock(runtime_mu_);
  return context_relay_;
}

void PyBridgeInstance::set_context_relay(std::shared_ptr<transport::TransportAdapter> adapter) {
  std::lock_guard lock(runtime_mu_);
  context_relay_ = std::move(adapter);
}

void add_context_runtime_methods(QorClass& cls) {
  cls.def(
      "configure_relay_transport",
      [](std::shared_ptr<PyBridgeInstance> self, const std::string& relay_url, const std::string& local_did) {
        check_arg(common::validate::validate_relay_url(relay_url));
        check_arg(common::validate::validate_did(local_did));
        require_runtime_off_worker();
        using Connected =
            std::pair<std::unique_ptr<transport::TransportAdapter>, std::shared_ptr<transport::SuppressionChannel>>;
        transport::TransportResult<Connected> r = tl::unexpected(transport::TransportError{});
        tl::expected<std::shared_ptr<InstanceRuntime>, QorPyError> rt = tl::unexpected(QorPyError::context(""));
        {
          py::gil_scoped_release release;
          r = self->core.transport_selector().select_and_connect_discovering_with_suppression(
              {relay_url, transport::relay::RelayUrlSource::Explicit}, transport::platform_default());
          if (r) rt = self->context_runtime();
        }
        if (!r) {
          raise(QorPyError::transport("failed to connect to relay '" + relay_url + "': " + r.error().to_string()));
        }
        if (r->second) r->second->close();  // no suppression scoring for this connection
        if (!rt) raise(rt.error());
        // Contexts send through this relay from now on, including those
        // that existed before.
        std::shared_ptr<transport::TransportAdapter> adapter(std::move(r->first));
        self->set_context_relay(adapter);
        (*rt)->set_transport({TransportChoice::Kind::Relay, relay_url, local_did});
        (*rt)->set_relay_adapter(std::move(adapter));
      },
      py::arg("relay_url"), py::arg("local_did"),
      "Makes the instance's contexts send through the relay at `relay_url` (connected now), also contexts that "
      "already exist. A separate transport_connect is still needed for relay-based discovery and subscriptions.");
  cls.def(
      "configure_local_transport",
      [](std::shared_ptr<PyBridgeInstance> self, const std::string& local_did) {
        check_arg(common::validate::validate_did(local_did));
        require_runtime_off_worker();
        tl::expected<std::shared_ptr<InstanceRuntime>, QorPyError> rt = tl::unexpected(QorPyError::context(""));
        {
          py::gil_scoped_release release;
          rt = self->context_runtime();
        }
        if (!rt) raise(rt.error());
        self->set_context_relay(nullptr);
        (*rt)->set_transport({TransportChoice::Kind::Local, "", local_did});
        (*rt)->set_relay_adapter(nullptr);
      },
      py::arg("local_did"),
      "Makes the instance's contexts send through the in-process hub (end-to-end flows without network, with real "
      "encryption), also contexts that already exist.");
}

}  // namespace qor::ffi::python

namespace qor::ffi::python {

void register_runtime_testing(py::module_& t) {
  t.def("runtime_state", [](std::shared_ptr<PyBridgeInstance> self) {
    py::dict d;
    auto rt = self->context_runtime_if_built();
    d["built"] = rt != nullptr;
    if (!rt) return d;
    auto choice = rt->transport();
    const char* kinds[] = {"not_configured", "relay", "local"};
    d["transport"] = kinds[static_cast<int>(choice.kind)];
    d["relay_url"] = choice.relay_url;
    d["transport_did"] = choice.local_did;
    d["mls_providers"] = rt->mls_provider_dids();
    std::vector<std::string> held(rt->supervisor()->local_dids()->load()->begin(),
                                  rt->supervisor()->local_dids()->load()->end());
    d["local_dids"] = held;
    d["has_context_relay"] = self->context_relay() != nullptr;
    d["is_core_supervisor"] = self->core.supervisor() == rt;
    d["inbound_handed"] = rt->inbound_handed();
    return d;
  });
  t.def("mls_provider_did", [](std::shared_ptr<PyBridgeInstance> self, const std::string& did) {
    tl::expected<std::shared_ptr<context_runtime::InstanceRuntime>, QorPyError> rt =
        tl::unexpected(QorPyError::context(""));
    {
      py::gil_scoped_release release;
      rt = self->context_runtime();
    }
    if (!rt) raise(rt.error());
    auto p = (*rt)->mls_provider(did);
    if (!p) raise(QorPyError::context(p.error()));
    return (*p)->local_did();
  });
  t.def("attached_runtime_error", [](std::shared_ptr<PyBridgeInstance> self) -> py::object {
    auto rt = self->attached_runtime();
    if (rt) return py::none();
    return py::str(rt.error().to_string());
  });
  t.def("resolve_key_hex", [](std::shared_ptr<PyBridgeInstance> self, const std::string& did) -> py::object {
    tl::expected<std::shared_ptr<context_runtime::InstanceRuntime>, QorPyError> rt =
        tl::unexpected(QorPyError::context(""));
    std::optional<did::PublicKey> key;
    {
      py::gil_scoped_release release;
      rt = self->context_runtime();
      if (rt) key = (*rt)->key_resolver()(did::DID(did), did::SigningKeyId::Active);
    }
    if (!rt) raise(rt.error());
    if (!key) return py::none();
    return py::str(util::hex_encode(util::ByteView(key->data(), key->size())));
  });
}

}  // namespace qor::ffi::python
