#pragma once
// A context's capability ceiling: the capabilities no role of the context may
// exceed. Its canonical JSON is hashed into the group context, so equal
// ceilings always encode to identical bytes.
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <vector>

#include <tl/expected.hpp>

#include "protocol/codec/field_codecs.h"
#include "protocol/roles/capability/capability.h"
#include "protocol/roles/capability/ceiling_entry_error.h"
#include "record/record.h"

namespace qor::protocol::context::roles {

inline constexpr std::size_t MAX_CEILING_ENTRY_BYTES = 256;

struct CapabilityCeiling {
  CapabilitySet capabilities;

  // A ceiling of these capabilities, each once. Not validated: whoever takes
  // a ceiling from outside calls validate_entries before using it.
  static CapabilityCeiling make(std::span<const Capability> caps);
  static CapabilityCeiling make(std::initializer_list<Capability> caps);
  // The set as it stands if every entry passes, else the first failure.
  static tl::expected<CapabilityCeiling, CeilingEntryError> try_from(CapabilitySet raw);

  tl::expected<void, CeilingEntryError> validate_entries() const;
  // Whether the ceiling allows `cap`: an entry, or for a named outlet the
  // matching all-outlets entry. No other entry covers anything but itself.
  bool contains(const Capability& cap) const;
  // The UCAN capability name of every entry.
  std::unordered_set<std::string> to_ucan_string_set() const;

  bool operator==(const CapabilityCeiling&) const = default;

  // Stored as a one-field record; reading validates every entry and fails
  // with the entry error's text.
  static constexpr std::string_view record_name = "CapabilityCeilingRaw";
  static constexpr auto fields() {
    return std::tuple{record::field("capabilities", &CapabilityCeiling::capabilities, field_codecs::sorted_set_codec{})};
  }
  static record::Status after_read(CapabilityCeiling& c);
};

// The 11 capabilities that stand in where no ceiling is given.
CapabilityCeiling default_ceiling();

// The rules for the text of a ceiling entry: the character rules, then the
// fixed colon forms, outlet ids, and last the custom resource:action form.
tl::expected<void, CeilingEntryError> validate_ceiling_entry(std::string_view entry);
tl::expected<void, CeilingEntryError> validate_ceiling_entry_charset(std::string_view entry);
tl::expected<void, CeilingEntryError> validate_custom_ceiling_entry(std::string_view entry);

// Parses a ceiling given as capability names, in order, repeats kept. The
// first name that does not parse ends it with
//   invalid capability "x" in ceiling (fails parser) (use ...)
tl::expected<std::vector<Capability>, std::string> parse_ceiling_capabilities(std::span<const std::string> names);

}  // namespace qor::protocol::context::roles
