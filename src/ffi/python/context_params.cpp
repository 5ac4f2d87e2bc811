// Context parameters and handles as Python sees them: `PyContextParams`
// (parsed from a dictionary, or rebuilt from a runtime record), the
// parameter and template functions of the module, `PyContextHandle`, and
// `QOR.context_receive`.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <mutex>

#include "ffi/common/context_params.h"
#include "ffi/python/areas.h"
#include "ffi/python/binding.h"
#include "ffi/python/context_types.h"
#include "protocol/context_params/template_validation.h"
#include "protocol/context_params/templates.h"
#include "protocol/roles/ceiling.h"
#include "record/record.h"

namespace qor::ffi::python {
namespace {

namespace params = protocol::context::params;
namespace roles = protocol::context::roles;
namespace templates = protocol::context::templates;
std::string dq(std::string_view s) { return common::validate::quoted(s); }

const std::vector<std::string> TEMPLATE_IDS{
    "BilateralEphemeral", "BilateralPersistent", "Coordination",
    "GroupDiscussion", "PublicBroadcast", "GatedBroadcast",
    "qor:template/outlet-interface", "qor:template/paid-service", "qor:template/paid-broadcast",
    "HandleRegistry", "qor:template/handle-registry", "DiscoveryContext",
    "qor:template/discovery-context"};

[[noreturn]] void type_error(const std::string& m) {
  PyErr_SetString(PyExc_TypeError, m.c_str());
  throw py::error_already_set();
}
[[noreturn]] void value_error(const std::string& m) {
  PyErr_SetString(PyExc_ValueError, m.c_str());
  throw py::error_already_set();
}
[[noreturn]] void overflow_error(const std::string& m) {
  PyErr_SetString(PyExc_OverflowError, m.c_str());
  throw py::error_already_set();
}

std::string type_name(py::handle v) { return Py_TYPE(v.ptr())->tp_name; }

// A dictionary lookup that lets a comparison error through unchanged.
py::object get(py::handle dict, const char* key) {
  PyObject* k = PyUnicode_FromString(key);
  if (!k) throw py::error_already_set();
  PyObject* v = PyDict_GetItemWithError(dict.ptr(), k);
  Py_DECREF(k);
  if (!v) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::object();
  }
  return py::reinterpret_borrow<py::object>(v);
}

std::string text(py::handle v) {
  if (!PyUnicode_Check(v.ptr())) type_error("'" + type_name(v) + "' object cannot be converted to 'PyString'");
  return v.cast<std::string>();
}

std::vector<std::string> text_list(py::handle v) {
  if (PyUnicode_Check(v.ptr())) type_error("Can't extract `str` to `Vec`");
  if (!PySequence_Check(v.ptr())) type_error("'" + type_name(v) + "' object cannot be converted to 'Sequence'");
  std::vector<std::string> out;
  py::sequence seq = py::reinterpret_borrow<py::sequence>(v);
  for (auto item : seq) out.push_back(text(item));
  return out;
}

std::uint64_t unsigned_int(py::handle v, std::uint64_t max) {
  if (!PyLong_Check(v.ptr())) type_error("'" + type_name(v) + "' object cannot be interpreted as an integer");
  int overflow = 0;
  long long n = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
  if (overflow != 0 || n < 0 || static_cast<unsigned long long>(n) > max) {
    overflow_error("out of range integral type conversion attempted");
  }
  return static_cast<std::uint64_t>(n);
}

std::string debug_list(const std::vector<std::string>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + dq(v[i]);
  return out + "]";
}

std::string debug_opt_text(const std::optional<std::string>& v) { return v ? "Some(" + dq(*v) + ")" : "None"; }

template <class T>
std::string debug_opt_int(const std::optional<T>& v) {
  return v ? "Some(" + std::to_string(static_cast<std::uint64_t>(*v)) + ")" : "None";
}

std::string float_text(double d) {
  std::string s = py::str(py::float_(d));  // shortest round trip
  return s;
}

// The vocabulary check of one closed word.
std::string word(py::handle dict, const char* key, const char* fallback, std::initializer_list<const char*> allowed,
                 const std::string& message) {
  py::object v = get(dict, key);
  if (!v) return fallback;
  std::string t = text(v);
  for (const char* a : allowed) {
    if (t == a) return t;
  }
  std::string m = message;
  auto at = m.find("{}");
  m.replace(at, 2, t);
  value_error(m);
}

std::optional<std::string> optional_text(py::handle dict, const char* key) {
  py::object v = get(dict, key);
  if (!v || v.is_none()) return std::nullopt;
  return text(v);
}

}  // namespace

PyContextParams PyContextParams::from_py_dict(py::handle dict) {
  PyContextParams p;
  if (py::object v = get(dict, "ceiling")) p.ceiling = text_list(v);
  if (py::object v = get(dict, "roles")) {
    if (!PyDict_Check(v.ptr())) type_error("'" + type_name(v) + "' object cannot be converted to 'PyDict'");
    for (auto [k, caps] : py::reinterpret_borrow<py::dict>(v)) p.roles[text(k)] = text_list(caps);
  }
  if (py::object v = get(dict, "outlets")) p.outlets = text_list(v);
  if (py::object v = get(dict, "ttl"); v && !v.is_none()) {
    double d = PyFloat_AsDouble(v.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    p.ttl = d;
  }
  p.memory_scope = word(dict, "memory_scope", "ephemeral", {"ephemeral", "summary", "full"},
                        "invalid memory_scope '{}': expected 'ephemeral', 'summary', or 'full'");
  // Models other than single_admin need their participants, given beside.
  p.governance = word(dict, "governance", "single_admin", {"single_admin", "threshold", "majority", "unanimity"},
                      "invalid governance '{}': expected 'single_admin', 'threshold', 'majority' or 'unanimity'");
  p.mode = word(dict, "mode", "encrypted", {"encrypted", "broadcast"},
                "invalid mode '{}': expected 'encrypted' or 'broadcast'");
  p.ceiling_policy = word(dict, "ceiling_policy", "immutable", {"immutable", "governed"},
                          "invalid ceiling_policy '{}': expected 'immutable' or 'governed'");
  p.promotion_policy = word(dict, "promotion_policy", "no_promotion", {"no_promotion", "promotable"},
                            "invalid promotion_policy '{}': expected 'no_promotion' or 'promotable'");
  if (py::object v = get(dict, "template_id"); v && !v.is_none()) {
    std::string t = text(v);
    if (std::find(TEMPLATE_IDS.begin(), TEMPLATE_IDS.end(), t) == TEMPLATE_IDS.end()) {
      std::string list;
      for (const auto& id : TEMPLATE_IDS) list += (list.empty() ? "" : ", ") + ("\"" + id + "\"");
      value_error("invalid template_id '" + t + "': expected one of [" + list + "]");
    }
    p.template_id = t;
  }
  p.economic_policy = optional_text(dict, "economic_policy");
  if (py::object v = get(dict, "min_protocol_version"); v && !v.is_none()) {
    if (!PyTuple_Check(v.ptr())) type_error("'" + type_name(v) + "' object cannot be converted to 'PyTuple'");
    if (PyTuple_GET_SIZE(v.ptr()) != 2) {
      value_error("expected tuple of length 2, but got tuple of length " + std::to_string(PyTuple_GET_SIZE(v.ptr())));
    }
    auto t = py::reinterpret_borrow<py::tuple>(v);
    p.min_protocol_version = std::make_pair(static_cast<std::uint8_t>(unsigned_int(t[0], 255)),
                                            static_cast<std::uint8_t>(unsigned_int(t[1], 255)));
  }
  if (py::object v = get(dict, "max_chain_depth"); v && !v.is_none()) {
    p.max_chain_depth = static_cast<std::uint8_t>(unsigned_int(v, 255));
  }
  if (py::object v = get(dict, "max_nesting_depth"); v && !v.is_none()) {
    p.max_nesting_depth = static_cast<std::uint32_t>(unsigned_int(v, 0xFFFFFFFFu));
  }
  if (py::object v = get(dict, "session_cap"); v && !v.is_none()) {
    p.session_cap = static_cast<std::uint32_t>(unsigned_int(v, 0xFFFFFFFFu));
  }
  p.consequence_rules = optional_text(dict, "consequence_rules");
  p.consequence_config = optional_text(dict, "consequence_config");
  // The participants of the governance models that need them.
  if (py::object v = get(dict, "signers"); v && !v.is_none()) p.signers = text_list(v);
  if (py::object v = get(dict, "eligible_voters"); v && !v.is_none()) p.eligible_voters = text_list(v);
  if (py::object v = get(dict, "threshold"); v && !v.is_none()) {
    p.threshold = static_cast<std::uint32_t>(unsigned_int(v, 0xFFFFFFFFu));
  }
  return p;
}

PyContextParams PyContextParams::from_core_params(const params::ContextParams& c) {
  PyContextParams p;
  p.mode = c.mode == params::ContextMode::Encrypted ? "encrypted" : "broadcast";
  p.ceiling_policy = c.ceiling_policy == params::CeilingPolicy::Immutable ? "immutable" : "governed";
  p.promotion_policy = c.promotion_policy == params::PromotionPolicy::NoPromotion ? "no_promotion" : "promotable";
  p.memory_scope = c.memory_scope == params::MemoryScope::Ephemeral ? "ephemeral"
                   : c.memory_scope == params::MemoryScope::Summary ? "summary"
                                                                    : "full";
  const char* models[] = {"single_admin", "threshold", "majority", "unanimity"};
  p.governance = models[c.governance.index()];
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, params::governance::Threshold>) {
          p.threshold = m.threshold;
          p.signers.emplace();
          for (const auto& d : m.signers) p.signers->push_back(d.as_str());
        } else if constexpr (!std::is_same_v<M, params::governance::SingleAdmin>) {
          p.eligible_voters.emplace();
          for (const auto& d : m.eligible_voters) p.eligible_voters->push_back(d.as_str());
        }
      },
      static_cast<const params::GovernanceModel::variant&>(c.governance));
  for (const auto& cap : c.ceiling) p.ceiling.push_back(cap.name());
  for (const auto& role : c.roles) {
    std::vector<std::string> names;
    for (const auto& cap : role.capabilities) names.push_back(cap.name());
    std::sort(names.begin(), names.end());
    p.roles[role.name] = std::move(names);
  }
  for (const auto& o : c.outlets) p.outlets.push_back(o.name);
  if (c.template_id) p.template_id = std::string(params::to_name(*c.template_id));
  if (c.economic_policy) {
    if (auto j = record::to_json_string(*c.economic_policy)) p.economic_policy = *j;
  }
  if (!c.consequence_rules.empty()) {
    if (auto j = record::to_json_string(c.consequence_rules)) p.consequence_rules = *j;
  }
  if (c.consequence_config.allow_automatic_access_revocation) {
    p.consequence_config = "{\"allow_automatic_access_revocation\":true}";
  }
  if (c.ttl) p.ttl = static_cast<double>(c.ttl->secs) + static_cast<double>(c.ttl->nanos) / 1e9;
  p.min_protocol_version = c.min_protocol_version;
  p.max_chain_depth = c.max_chain_depth;
  p.max_nesting_depth = c.max_nesting_depth;
  p.session_cap = c.session_cap;
  return p;
}

tl::expected<params::ContextParams, std::string> PyContextParams::build() const {
  common::CommonContextParams in;
  in.mode = mode;
  in.ceiling = ceiling;
  in.ceiling_policy = ceiling_policy;
  in.promotion_policy = promotion_policy;
  in.memory_scope = memory_scope;
  in.governance = governance;
  for (const auto& [name, caps] : roles) in.roles.emplace_back(name, caps);
  in.outlets = outlets;
  in.signers = signers;
  in.eligible_voters = eligible_voters;
  in.threshold = threshold;
  in.economic_policy = economic_policy;
  in.consequence_rules = consequence_rules;
  in.consequence_config = consequence_config;
  in.template_id = template_id;
  if (ttl) {
    // A duration: finite, not negative, whole seconds within 64 bits.
    if (!std::isfinite(*ttl) || *ttl < 0 || *ttl >= 18446744073709551616.0) {
      return tl::unexpected("invalid ttl " + float_text(*ttl) + ": expected a finite number of seconds, at least 0");
    }
    double secs = std::floor(*ttl);
    auto nanos = static_cast<std::uint32_t>(std::min(999'999'999.0, std::round((*ttl - secs) * 1e9)));
    in.ttl = params::Duration{static_cast<std::uint64_t>(secs), nanos};
  }
  in.max_nesting_depth = max_nesting_depth;
  in.session_cap = session_cap;
  in.max_chain_depth = max_chain_depth;
  in.min_protocol_version = min_protocol_version;
  return common::build_context_params(in);
}

std::string PyContextParams::repr() const {
  std::string r = "{";
  bool first = true;
  for (const auto& [name, caps] : roles) {
    r += (first ? "" : ", ") + dq(name) + ": " + debug_list(caps);
    first = false;
  }
  r += "}";
  std::string ttl_text = "None";
  if (ttl) {
    std::string f = float_text(*ttl);
    ttl_text = "Some(" + f + ")";
  }
  std::string version = "None";
  if (min_protocol_version) {
    version = "Some((" + std::to_string(min_protocol_version->first) + ", " +
              std::to_string(min_protocol_version->second) + "))";
  }
  return "PyContextParams(ceiling=" + debug_list(ceiling) + ", roles=" + r + ", outlets=" + debug_list(outlets) +
         ", ttl=" + ttl_text + ", memory_scope='" + memory_scope + "', governance='" + governance + "', mode='" + mode +
         "', ceiling_policy='" + ceiling_policy + "', promotion_policy='" + promotion_policy +
         "', template_id=" + debug_opt_text(template_id) + ", economic_policy=" + debug_opt_text(economic_policy) +
         ", min_protocol_version=" + version + ", max_chain_depth=" + debug_opt_int(max_chain_depth) +
         ", max_nesting_depth=" + debug_opt_int(max_nesting_depth) + ", session_cap=" + debug_opt_int(session_cap) +
         ", consequence_rules=" + debug_opt_text(consequence_rules) +
         ", consequence_config=" + debug_opt_text(consequence_config) + ")";
}

namespace {

// The fault of a text that is not hexadecimal: "Odd number of digits" (found
// before any character is looked at), or "Invalid character 'g' at position 5".
std::optional<std::string> hex_fault(std::string_view text) {
  if (text.size() % 2 != 0) return std::string("Odd number of digits");
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) {
      return "Invalid character '" + std::string(1, text[i]) + "' at position " + std::to_string(i);
    }
  }
  return std::nullopt;
}

std::array<std::uint8_t, 32> hex_32(std::string_view text, const std::string& invalid, const std::string& length) {
  if (auto fault = hex_fault(text)) value_error(invalid + *fault);
  if (text.size() != 64) value_error(length + std::to_string(text.size() / 2));
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < 32; ++i) {
    out[i] = static_cast<std::uint8_t>(std::stoi(std::string(text.substr(2 * i, 2)), nullptr, 16));
  }
  return out;
}

}  // namespace

std::array<std::uint8_t, 32> parse_hex_32(std::string_view text, std::string_view name) {
  return hex_32(text, "QOR-CTX-2062: invalid " + std::string(name) + " hex: ",
                "QOR-CTX-2062: " + std::string(name) + " must be 32 bytes, got ");
}

std::array<std::uint8_t, 32> parse_proposal_id(std::string_view text) {
  return hex_32(text, "QOR-CTX-2040: invalid proposal ID hex: ", "QOR-CTX-2040: proposal ID must be 32 bytes, got ");
}

std::string PyContextHandle::state_text() const {
  std::lock_guard lock(state->mu);
  return state->text;
}

void PyContextHandle::set_state(std::string s) const {
  std::lock_guard lock(state->mu);
  state->text = std::move(s);
}

namespace {

PyContextHandle& handle_of(py::handle h) {
  try {
    return h.cast<PyContextHandle&>();
  } catch (const py::cast_error&) {
    type_error("argument 'handle': '" + type_name(h) + "' object cannot be converted to 'PyContextHandle'");
  }
}

void register_params_class(py::module_& m) {
  py::class_<PyContextParams> cls(m, "PyContextParams", "The creation-time parameters of a context (read-only).");
  cls.def(py::init([](py::object params) {
            if (!PyDict_Check(params.ptr())) {
              type_error("argument 'params': '" + type_name(params) + "' object cannot be converted to 'PyDict'");
            }
            return PyContextParams::from_py_dict(params);
          }),
          py::arg("params"),
          "Parses a parameter dictionary (ceiling, roles, outlets, ttl, memory_scope, governance with signers / "
          "eligible_voters / threshold, mode, ceiling_policy, promotion_policy, template_id, economic_policy, "
          "min_protocol_version, max_chain_depth, max_nesting_depth, session_cap, consequence_rules, "
          "consequence_config).");
  cls.def_property_readonly("ceiling", [](const PyContextParams& p) { return p.ceiling; });
  cls.def_property_readonly("roles", [](const PyContextParams& p) {
    py::dict d;
    for (const auto& [k, v] : p.roles) d[py::str(k)] = py::cast(v);
    return d;
  });
  cls.def_property_readonly("outlets", [](const PyContextParams& p) { return p.outlets; });
  cls.def_property_readonly("ttl", [](const PyContextParams& p) { return p.ttl; });
  cls.def_property_readonly("memory_scope", [](const PyContextParams& p) { return p.memory_scope; });
  cls.def_property_readonly("governance", [](const PyContextParams& p) { return p.governance; });
  cls.def_property_readonly("mode", [](const PyContextParams& p) { return p.mode; });
  cls.def_property_readonly("ceiling_policy", [](const PyContextParams& p) { return p.ceiling_policy; });
  cls.def_property_readonly("promotion_policy", [](const PyContextParams& p) { return p.promotion_policy; });
  cls.def_property_readonly("template_id", [](const PyContextParams& p) { return p.template_id; });
  cls.def_property_readonly("economic_policy", [](const PyContextParams& p) { return p.economic_policy; });
  cls.def_property_readonly("min_protocol_version", [](const PyContextParams& p) -> py::object {
    if (!p.min_protocol_version) return py::none();
    return py::make_tuple(p.min_protocol_version->first, p.min_protocol_version->second);
  });
  cls.def_property_readonly("max_chain_depth", [](const PyContextParams& p) { return p.max_chain_depth; });
  cls.def_property_readonly("max_nesting_depth", [](const PyContextParams& p) { return p.max_nesting_depth; });
  cls.def_property_readonly("session_cap", [](const PyContextParams& p) { return p.session_cap; });
  cls.def_property_readonly("consequence_rules", [](const PyContextParams& p) { return p.consequence_rules; });
  cls.def_property_readonly("consequence_config", [](const PyContextParams& p) { return p.consequence_config; });
  cls.def_property_readonly("signers", [](const PyContextParams& p) { return p.signers; },
                            "The signers of a threshold model, or None.");
  cls.def_property_readonly("eligible_voters", [](const PyContextParams& p) { return p.eligible_voters; },
                            "The voters of a majority or unanimity model, or None.");
  cls.def_property_readonly("threshold", [](const PyContextParams& p) { return p.threshold; },
                            "The threshold of a threshold model, or None.");
  cls.def("__repr__", &PyContextParams::repr);
  add_public(m, "PyContextParams", cls);
}

void register_handle_class(py::module_& m) {
  py::class_<PyContextHandle> cls(m, "PyContextHandle", "A context created or joined by one QOR instance.");
  cls.def_property_readonly("context_id", [](const PyContextHandle& h) { return h.context_id; });
  cls.def_property_readonly("state", &PyContextHandle::state_text,
                            "The lifecycle state last seen by the binding: creating, active, closed, expired, "
                            "tombstoned.");
  cls.def_property_readonly("creator_did", [](const PyContextHandle& h) { return h.creator_did; });
  cls.def_property_readonly("mode", [](const PyContextHandle& h) { return h.params.mode; });
  cls.def_property_readonly("template_id", [](const PyContextHandle& h) { return h.params.template_id; });
  cls.def_property_readonly("ceiling_policy", [](const PyContextHandle& h) { return h.params.ceiling_policy; });
  cls.def_property_readonly("economic_policy", [](const PyContextHandle& h) { return h.params.economic_policy; });
  cls.def_property_readonly("promotion_policy", [](const PyContextHandle& h) { return h.params.promotion_policy; });
  cls.def_property_readonly("instance_id", [](const PyContextHandle& h) { return h.instance_id; },
                            "The instance_id of the QOR instance that made this handle.");
  cls.def("__repr__", [](const PyContextHandle& h) {
    return "PyContextHandle(context_id='" + h.context_id + "', state='" + h.state_text() + "', creator_did='" +
           h.creator_did + "', mode='" + h.params.mode + "')";
  });
  add_public(m, "PyContextHandle", cls);
}

void register_template_functions(py::module_& m) {
  m.def(
      "template_get_params",
      [](const std::string& template_id) {
        auto id = common::template_from_text(template_id);
        // The serialised names of the paid templates are not accepted here.
        if (!id || template_id == "qor:template/paid-service" || template_id == "qor:template/paid-broadcast") {
          raise(QorPyError::validation(
              "unknown template ID: " + dq(template_id) +
              " — valid values: BilateralEphemeral, BilateralPersistent, Coordination, GroupDiscussion, "
              "PublicBroadcast, GatedBroadcast, qor:template/outlet-interface, PaidService, PaidBroadcast, "
              "HandleRegistry, qor:template/handle-registry, DiscoveryContext, qor:template/discovery-context"));
        }
        auto json = params::to_json_text(templates::template_params(*id));
        if (!json) raise(QorPyError::validation("failed to serialize template params: " + json.error()));
        return *json;
      },
      py::arg("template_id"), "The parameters JSON of a template.");
  add_public(m, "template_get_params", m.attr("template_get_params"));
  m.def(
      "validate_context_params",
      [](const std::string& params_json) -> std::optional<std::string> {
        auto p = params::from_json_text(params_json);
        if (!p) raise(QorPyError::validation("invalid ContextParams JSON: " + p.error()));
        if (p->mode == params::ContextMode::Encrypted && p->projection_policy) {
          return std::string("projection_policy is only valid for Broadcast contexts, but mode is Encrypted");
        }
        return std::nullopt;
      },
      py::arg("params_json"), "None, or the rule a parameters JSON breaks.");
  add_public(m, "validate_context_params", m.attr("validate_context_params"));
  m.def(
      "validate_against_template",
      [](const std::string& params_json) -> std::optional<std::string> {
        auto p = params::from_json_text(params_json);
        if (!p) raise(QorPyError::validation("invalid ContextParams JSON: " + p.error()));
        if (auto ok = templates::validate_against_template(*p); !ok) return ok.error().message();
        return std::nullopt;
      },
      py::arg("params_json"), "None, or how a parameters JSON differs from the template it names.");
  add_public(m, "validate_against_template", m.attr("validate_against_template"));
  m.def(
      "py_check_scoped_capability",
      [](py::object granted_capabilities, const std::string& required_capability) {
        auto granted = text_list(granted_capabilities);
        roles::CapabilityCeiling set;
        for (const auto& g : granted) {
          if (auto c = roles::Capability::parse(g)) set.capabilities.insert(std::move(*c));
        }
        auto required = roles::Capability::parse(required_capability);
        return required && set.contains(*required);
      },
      py::arg("granted_capabilities"), py::arg("required_capability"),
      "Whether the granted capabilities cover the required one (outlet:call:* covers every outlet's call).");
  add_public(m, "py_check_scoped_capability", m.attr("py_check_scoped_capability"));
}

}  // namespace

void register_context(py::module_& m) {
  register_params_class(m);
  register_handle_class(m);
  register_template_functions(m);
}

void add_context_methods(QorClass& cls) {
  cls.def(
      "context_receive",
      [](std::shared_ptr<PyBridgeInstance> self, py::object handle) {
        auto& h = handle_of(handle);
        if (h.instance_id != self->core.instance_id()) raise(QorPyError::handle_affinity());
        auto state = h.state_text();
        if (state != "active") {
          PyErr_SetString(PyExc_RuntimeError,
                          ("cannot receive from context in '" + state + "' state -- context must be 'active'").c_str());
          throw py::error_already_set();
        }
        return open_receiver(*self, h.context_id);
      },
      py::arg("handle"),
      "Opens a new receive queue (1000 messages) for the context and returns its async iterator; a previous "
      "receiver ends after the messages it already holds.");
}

void register_context_testing(py::module_& t) {
  t.def("make_handle", [](std::shared_ptr<PyBridgeInstance> self, const std::string& context_id,
                          const std::string& creator_did, py::dict params, const std::string& state) {
    PyContextHandle h{context_id, creator_did, PyContextParams::from_py_dict(params), std::make_shared<HandleState>(),
                      self->core.instance_id()};
    h.set_state(state);
    return h;
  });
  t.def("set_handle_state", [](PyContextHandle& h, const std::string& state) { h.set_state(state); });
  // The runtime record a parameter object builds, as JSON.
  t.def("build_context_params", [](const PyContextParams& p) {
    auto r = p.build();
    if (!r) value_error(r.error());
    auto j = params::to_json_text(*r);
    if (!j) value_error(j.error());
    return *j;
  });
  t.def("parse_hex_32", [](const std::string& text, const std::string& name) {
    auto b = parse_hex_32(text, name);
    return py::bytes(reinterpret_cast<const char*>(b.data()), b.size());
  });
  t.def("parse_proposal_id", [](const std::string& text) {
    auto b = parse_proposal_id(text);
    return py::bytes(reinterpret_cast<const char*>(b.data()), b.size());
  });
  t.def("params_from_core", [](const std::string& json) {
    auto p = params::from_json_text(json);
    if (!p) value_error(p.error());
    return PyContextParams::from_core_params(*p);
  });
}

}  // namespace qor::ffi::python
