#pragma once
// The binding's own views of a context: its creation-time parameters as
// Python gives and reads them, and the handle a create or join returns.
#include <pybind11/pybind11.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "protocol/context_params/context_params.h"

namespace qor::ffi::python {

namespace py = pybind11;

// Immutable once built.
struct PyContextParams {
  std::vector<std::string> ceiling;
  std::map<std::string, std::vector<std::string>> roles;
  std::vector<std::string> outlets;
  std::optional<double> ttl;
  std::string memory_scope = "ephemeral";
  std::string governance = "single_admin";
  std::string mode = "encrypted";
  std::string ceiling_policy = "immutable";
  std::string promotion_policy = "no_promotion";
  std::optional<std::string> template_id;
  std::optional<std::string> economic_policy;
  std::optional<std::pair<std::uint8_t, std::uint8_t>> min_protocol_version;
  std::optional<std::uint8_t> max_chain_depth;
  std::optional<std::uint32_t> max_nesting_depth;
  std::optional<std::uint32_t> session_cap;
  std::optional<std::string> consequence_rules;
  std::optional<std::string> consequence_config;
  // The participants of the governance models other than single_admin.
  std::optional<std::vector<std::string>> signers;
  std::optional<std::vector<std::string>> eligible_voters;
  std::optional<std::uint32_t> threshold;

  // Raises TypeError, ValueError or OverflowError for a bad dictionary.
  static PyContextParams from_py_dict(py::handle dict);
  static PyContextParams from_core_params(const protocol::context::params::ContextParams& record);
  // The runtime record, checked (governance participants, JSON texts,
  // capabilities, the template); the failure's message otherwise.
  tl::expected<protocol::context::params::ContextParams, std::string> build() const;
  std::string repr() const;
};

struct HandleState {
  std::mutex mu;
  std::string text = "creating";
};

struct PyContextHandle {
  std::string context_id;
  std::string creator_did;
  PyContextParams params;
  std::shared_ptr<HandleState> state;
  std::uint64_t instance_id = 0;

  std::string state_text() const;
  void set_state(std::string s) const;
};

// 64 hexadecimal digits (either case) to 32 bytes; ValueError
// "QOR-CTX-2062: invalid {name} hex: {fault}" or "QOR-CTX-2062: {name} must be
// 32 bytes, got {n}".
std::array<std::uint8_t, 32> parse_hex_32(std::string_view text, std::string_view name);
// The same for a governance proposal id, with code QOR-CTX-2040.
std::array<std::uint8_t, 32> parse_proposal_id(std::string_view text);

}  // namespace qor::ffi::python
