#pragma once
// The records of a context's role table: a role and what it grants, a
// member's role with the grants minted for it, and the grants themselves.
//
// The grant record borrows the field names of capability tokens but is not
// one: it has no header, signature, expiry or proofs, and nothing signs or
// validates it. It lives and is stored inside the role table.
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "clock/clock.h"
#include "protocol/codec/field_codecs.h"
#include "protocol/roles/capability/capability.h"
#include "record/record.h"

namespace qor::protocol::context::roles {

struct RoleDefinition {
  std::string name;
  CapabilitySet capabilities;

  bool operator==(const RoleDefinition&) const = default;
  static constexpr std::string_view record_name = "RoleDefinition";
  static constexpr auto fields() {
    return std::tuple{record::field("name", &RoleDefinition::name),
                      record::field("capabilities", &RoleDefinition::capabilities, field_codecs::sorted_set_codec{})};
  }
};

// One granted capability on one context.
struct UcanAttestation {
  std::string with;  // "qor:ctx:{context}/{resource}:{action}"
  std::string can;   // the action alone

  bool operator==(const UcanAttestation&) const = default;
  static constexpr std::string_view record_name = "UcanAttestation";
  static constexpr auto fields() {
    return std::tuple{record::field("with", &UcanAttestation::with), record::field("can", &UcanAttestation::can)};
  }
};

// One grant of the role table (not a signed capability token).
struct UcanToken {
  std::string iss;
  std::string aud;
  std::vector<UcanAttestation> att;  // exactly one when minted
  std::string nnc;

  bool operator==(const UcanToken&) const = default;
  static constexpr std::string_view record_name = "UcanToken";
  static constexpr auto fields() {
    return std::tuple{record::field("iss", &UcanToken::iss), record::field("aud", &UcanToken::aud),
                      record::field("att", &UcanToken::att), record::field("nnc", &UcanToken::nnc)};
  }
};

struct RoleAssignment {
  std::string member_did;
  std::string role_name;
  std::vector<UcanToken> tokens;  // minting order

  bool operator==(const RoleAssignment&) const = default;
  static constexpr std::string_view record_name = "RoleAssignment";
  static constexpr auto fields() {
    return std::tuple{record::field("member_did", &RoleAssignment::member_did),
                      record::field("role_name", &RoleAssignment::role_name),
                      record::field("tokens", &RoleAssignment::tokens)};
  }
};

std::ostream& operator<<(std::ostream& os, const RoleDefinition& d);
std::ostream& operator<<(std::ostream& os, const UcanAttestation& a);
std::ostream& operator<<(std::ostream& os, const UcanToken& t);
std::ostream& operator<<(std::ostream& os, const RoleAssignment& a);

// One grant per capability of `role`, issued by `issuer` to `audience` on the
// context `context_id`, each with a fresh nonce drawn with `clock`.
std::vector<UcanToken> mint_role_tokens(std::string_view context_id, std::string_view issuer,
                                        std::string_view audience, const RoleDefinition& role,
                                        const clock::Clock& clock);

}  // namespace qor::protocol::context::roles
