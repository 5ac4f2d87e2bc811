// The `QOR` class: construction from a storage configuration dictionary, the
// instance's own methods (suspend, resume, shutdown) and its storage provider.
#include <pybind11/pybind11.h>

#include "common/log.h"
#include "ffi/python/areas.h"
#include "ffi/python/binding.h"
#include "ffi/python/custody.h"
#include "ffi/python/runtime.h"
#include "platform/encrypting_adapter.h"
#include "platform/in_memory_storage.h"
#include "primitives/primitives.h"
#include "runtime/store/context_persistence.h"

namespace qor::ffi::python {
namespace {

constexpr std::string_view TARGET = "_qor_core::qor";

// The parsed configuration; key material is wiped when it goes.
struct StorageConfig {
  bool sqlite = false;
  std::string path;
  std::optional<util::SecretBytes> key;
  std::optional<util::SecretBytes> passphrase;
};

std::string debug_quoted(std::string_view s) { return common::validate::quoted(s); }

// A dictionary lookup that lets a comparison error through unchanged.
PyObject* lookup(py::handle dict, const char* key) {
  PyObject* k = PyUnicode_FromString(key);
  if (!k) throw py::error_already_set();
  PyObject* v = PyDict_GetItemWithError(dict.ptr(), k);
  Py_DECREF(k);
  if (!v && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

// str or the conversion TypeError.
std::string text_of(PyObject* v) {
  if (!PyUnicode_Check(v)) {
    PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'PyString'", Py_TYPE(v)->tp_name);
    throw py::error_already_set();
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(v, &n);
  if (!s) throw py::error_already_set();
  return std::string(s, static_cast<std::size_t>(n));
}

// The pending Python error as "TypeName: text", cleared.
std::string pending_error_text() {
  py::error_already_set e;
  std::string name = py::str(e.type().attr("__name__"));
  return name + ": " + std::string(py::str(e.value()));
}

[[noreturn]] void fail(std::string message, const char* code = "QOR-VALID-7001") {
  raise(QorPyError::validation_with_code(std::move(message), code));
}

StorageConfig parse_config(py::handle config) {
  StorageConfig out;
  PyObject* type = lookup(config, "type");
  if (!type) {
    fail("QOR storage selection is required: missing key 'type' — expected {\"type\": \"in_memory\"} (development) "
         "or {\"type\": \"sqlite\", \"path\": ..., \"key\"|\"passphrase\": ...} (production). There is no default "
         "storage.",
         "QOR-STORAGE-8000");
  }
  std::string t = text_of(type);
  if (t == "in_memory") return out;
  if (t != "sqlite") {
    fail("QOR storage selection is invalid: unknown 'type' " + debug_quoted(t) +
             " — expected \"in_memory\" (development) or \"sqlite\" (production). There is no default storage.",
         "QOR-STORAGE-8000");
  }
  out.sqlite = true;
  PyObject* path = lookup(config, "path");
  if (!path) fail("QOR.with_storage(sqlite): missing required key 'path' (directory for qor.db)");
  out.path = text_of(path);
  if (auto c = common::validate::validate_storage_path(out.path); !c) {
    fail("QOR.with_storage(sqlite): invalid 'path' — " + c.error().message);
  }
  PyObject* key = lookup(config, "key");
  PyObject* pass = lookup(config, "passphrase");
  if (key && pass) fail("QOR.with_storage(sqlite): supply exactly one of 'key' or 'passphrase', not both");
  if (key) {
    auto converted = bytes_of(key);
    if (!converted) fail("QOR.with_storage(sqlite): 'key' must be bytes — " + converted.error());
    util::Bytes bytes = std::move(*converted);
    auto secret = util::SecretBytes::take(bytes);
    // A raw database key is a 256-bit key; anything else is a mistake that
    // would otherwise open a weakly keyed database.
    if (secret.size() != 32) {
      fail("QOR.with_storage(sqlite): 'key' must be exactly 32 bytes, got " + std::to_string(secret.size()));
    }
    out.key = std::move(secret);
    return out;
  }
  if (pass) {
    if (!PyUnicode_Check(pass)) {
      PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'PyString'", Py_TYPE(pass)->tp_name);
      fail("QOR.with_storage(sqlite): 'passphrase' must be a str — " + pending_error_text());
    }
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(pass, &n);
    if (!s) fail("QOR.with_storage(sqlite): 'passphrase' must be a str — " + pending_error_text());
    if (n == 0) fail("QOR.with_storage(sqlite): 'passphrase' must not be empty");
    out.passphrase = util::SecretBytes(util::ByteView(reinterpret_cast<const std::uint8_t*>(s), static_cast<std::size_t>(n)));
    return out;
  }
  fail("QOR.with_storage(sqlite): missing key material — supply either 'key' (raw encryption key bytes) or "
       "'passphrase' (str)");
  return out;
}

std::shared_ptr<PyBridgeInstance> build_from_config(py::object config) {
  if (!PyDict_Check(config.ptr())) {
    PyErr_Format(PyExc_TypeError, "argument 'config': '%s' object cannot be converted to 'PyDict'",
                 Py_TYPE(config.ptr())->tp_name);
    throw py::error_already_set();
  }
  StorageConfig cfg = parse_config(config);
  if (!cfg.sqlite) {
    auto inst = std::make_shared<PyBridgeInstance>(nullptr);
    inst->storage = StorageProvider::new_in_memory_encrypted();
    return inst;
  }
  // The store is opened first: a failure takes no instance id. Opening
  // derives a passphrase key (Argon2id), so other Python threads run meanwhile.
  platform::Result<std::shared_ptr<platform::SqliteStorage>> opened = tl::unexpected(platform::PlatformError::storage(""));
  {
    py::gil_scoped_release release;
    opened = cfg.key ? platform::SqliteStorage::open(cfg.path, cfg.key->view())
                     : platform::SqliteStorage::with_passphrase(cfg.path, cfg.passphrase->view());
  }
  cfg.key.reset();
  cfg.passphrase.reset();
  if (!opened) {
    log::error(TARGET, "with_storage_py: SQLCipher open failed — returning error to caller, no in-memory fallback",
               {{"path", cfg.path}, {"error", opened.error().to_string()}});
    fail("failed to open SQLCipher storage at " + cfg.path + ": " + opened.error().to_string());
  }
  std::shared_ptr<platform::SqliteStorage> store = *opened;
  auto repository = std::make_shared<const runtime::store::ProtocolRepository>(store);
  auto persistence = std::make_shared<runtime::store::ProtocolRepositoryContextBridge>(repository);
  auto inst = std::make_shared<PyBridgeInstance>(std::move(persistence));
  inst->storage = StorageProvider{StorageProvider::Kind::Sqlite, store, store};
  return inst;
}

}  // namespace

StorageProvider StorageProvider::new_in_memory_encrypted() {
  auto adapter = platform::EncryptingAdapter::create(primitives::random_secret(32),
                                                     std::make_shared<platform::InMemoryStorage>());
  // A 32-byte key is always accepted.
  return StorageProvider{Kind::InMemory, std::move(*adapter), nullptr};
}

void PyBridgeInstance::teardown_binding_state() {
  {
    std::lock_guard lock(identity_service_mu_);
    identity_service_.reset();
  }
  if (storage && storage->sqlite) storage->sqlite->close();
  // Dropping the binding state releases every receive queue's handles.
  ffi_states.clear();
  set_context_relay(nullptr);
  std::unique_lock lock(relay_url_mu);
  connected_relay_url.reset();
}

void add_instance_methods(QorClass& cls) {
  cls.def(py::init(&build_from_config), py::arg("config"),
          "Builds an instance over the storage selected by `config`: {\"type\": \"in_memory\"} or {\"type\": "
          "\"sqlite\", \"path\": DIR, \"key\": 32 bytes | \"passphrase\": str}.");
  cls.def_static(
      "with_storage", [](py::object config) { return build_from_config(std::move(config)); }, py::arg("config"),
      "Builds an instance from a storage configuration dictionary (the same as QOR(config)).");
  cls.def("__repr__", [](const PyBridgeInstance& self) {
    return "QOR(instance_id=" + std::to_string(self.core.instance_id()) + ")";
  });
  cls.def_property_readonly(
      "instance_id", [](const PyBridgeInstance& self) { return self.core.instance_id(); },
      "Returns the monotonic identifier for this instance.");
  cls.def(
      "suspend",
      [](std::shared_ptr<PyBridgeInstance> self) {
        require_runtime_off_worker();
        py::gil_scoped_release release;
        self->core.suspend();
      },
      "Suspends the instance: stops reconnects in progress and persists every context. Operations that need a "
      "transport or the context manager fail until resume().");
  cls.def(
      "resume",
      [](std::shared_ptr<PyBridgeInstance> self) {
        require_runtime_off_worker();
        tl::expected<void, common::LifecycleError> r;
        {
          py::gil_scoped_release release;
          r = self->core.resume();
        }
        if (!r) raise(QorPyError{QorPyError::Kind::Context, "resume failed: " + r.error().to_string(), "QOR-CTX-2000"});
      },
      "Resumes a suspended instance: reconnects its relays and restores its contexts.");
  cls.def(
      "shutdown",
      [](std::shared_ptr<PyBridgeInstance> self, py::object timeout_millis) {
        auto ms = to_u64(timeout_millis, "timeout_millis");
        require_runtime_off_worker();
        auto budget = std::chrono::seconds(ms / 1000) + std::chrono::nanoseconds((ms % 1000) * 1'000'000);
        tl::expected<common::DrainOutcome, common::ShutdownError> r;
        {
          py::gil_scoped_release release;
          auto* inst = self.get();
          r = self->core.shutdown(budget, [inst] { inst->teardown_binding_state(); });
        }
        if (!r) log::debug(TARGET, "QOR.shutdown: " + r.error().to_string() + " — treating as no-op");
      },
      py::arg("timeout_millis"),
      "Shuts the instance down for good within `timeout_millis` for its tasks and the context flush; releases "
      "the database lock. A second call does nothing.");
}

}  // namespace qor::ffi::python
