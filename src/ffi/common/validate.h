#pragma once
// The checks every binding runs on its string arguments before it touches the
// runtime: one operation per kind of argument, with shared limits and message
// texts. Lengths count UTF-8 bytes; positions in messages count characters.
#include <cstddef>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace qor::ffi::common::validate {

// The failure of a check: its message, shown unchanged.
struct ValidationError {
  std::string message;
};

using Check = tl::expected<void, ValidationError>;

// The value in double quotes; " and \ escaped with a backslash, tab, CR and LF
// as \t \r \n, any other control character as \u{hex}.
std::string quoted(std::string_view value);

Check reject_control_chars(std::string_view value, std::string_view label);
Check reject_html_special_chars(std::string_view value, std::string_view label);
Check validate_user_string(std::string_view value, std::string_view label, std::size_t max_bytes);

Check validate_did(std::string_view value);
Check validate_deploy_id(std::string_view value);
Check validate_outlet_id(std::string_view value);
Check validate_relay_url(std::string_view value);
Check validate_context_id(std::string_view value);
Check validate_mcp_handle(std::string_view value);
Check validate_ucan_token(std::string_view value);
Check validate_outlet_name(std::string_view value);
Check validate_storage_path(std::string_view value);
Check validate_capability_uri(std::string_view value);
Check validate_transport_mode(std::string_view value);
Check validate_governance_reason(std::string_view value);
Check validate_attestation_fields(std::string_view platform, std::string_view handle, std::string_view proof);

}  // namespace qor::ffi::common::validate
