#pragma once
// Names of capabilities an agent can be tested for, independent of any
// context: "qor:capability:{name}/v{n}", "{did}:capability:{name}/v{n}" and
// the untestable feature flags "qor:system:{name}".
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include <tl/expected.hpp>

#include "record/record.h"

namespace qor::protocol::trust::capability_uri {

struct CapabilityUriError {
  enum class Kind { Malformed, InvalidKebabCase, InvalidVersion, UnknownAuthority };
  Kind kind;
  std::string message;
  std::string to_string() const;
  bool operator==(const CapabilityUriError&) const = default;
};

struct Protocol {
  std::string name;
  std::uint32_t version = 1;
  bool operator==(const Protocol&) const = default;
};
struct DidScoped {
  std::string did;
  std::string name;
  std::uint32_t version = 1;
  bool operator==(const DidScoped&) const = default;
};
struct System {
  std::string name;
  bool operator==(const System&) const = default;
};

class CapabilityUri {
 public:
  using Form = std::variant<Protocol, DidScoped, System>;
  CapabilityUri() : form_(Protocol{}) {}
  explicit CapabilityUri(Form f) : form_(std::move(f)) {}

  static tl::expected<CapabilityUri, CapabilityUriError> from_str(std::string_view text);
  std::string to_string() const;

  const Form& form() const { return form_; }
  bool is_system() const { return std::holds_alternative<System>(form_); }
  bool operator==(const CapabilityUri&) const = default;

 private:
  Form form_;
};

inline std::ostream& operator<<(std::ostream& os, const CapabilityUri& u) { return os << u.to_string(); }

tl::expected<void, CapabilityUriError> validate_kebab_case(std::string_view name);
// `part` starts with the "/" that ends the name.
tl::expected<std::uint32_t, CapabilityUriError> parse_version(std::string_view part);

}  // namespace qor::protocol::trust::capability_uri

namespace record {

// One string, the URI's text; reading parses it and reports the parser's text.
template <>
struct Codec<qor::protocol::trust::capability_uri::CapabilityUri> {
  static void write(msgpack::Writer& w, const qor::protocol::trust::capability_uri::CapabilityUri& v,
                    const WriteOptions&) {
    w.str(v.to_string());
  }
  static Status read(msgpack::Reader& r, qor::protocol::trust::capability_uri::CapabilityUri& out);
  static Json to_json(const qor::protocol::trust::capability_uri::CapabilityUri& v) { return Json(v.to_string()); }
  static Status read_json(jsonio::Reader& r, qor::protocol::trust::capability_uri::CapabilityUri& out);
};

}  // namespace record
