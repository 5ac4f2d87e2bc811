#pragma once
// A context's member table: one record per member DID with the member's role,
// its role-grant tokens and the sequence counter of its outgoing messages.
// Carried as the `membership` field of the context snapshot.
//
// MessagePack: MembershipState { members: map DID -> MemberInfo }, MemberInfo
// { did, role_name, tokens, sequence_number }, named or positional; readers
// take both. DIDs are taken as stored, never checked. The member map is
// written in the table's iteration order, so two equal tables may encode
// differently; a DID given twice on reading keeps the later record.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "protocol/roles/role.h"
#include "record/record.h"

namespace qor::protocol::context::membership {

struct MemberInfo {
  std::string did;
  std::string role_name;
  std::vector<roles::UcanToken> tokens;  // role grants, in minting order
  // The last sequence number given to an outgoing message of this member; 0
  // before the first.
  std::uint64_t sequence_number = 0;

  bool operator==(const MemberInfo&) const = default;
  static constexpr std::string_view record_name = "MemberInfo";
  static constexpr auto fields() {
    return std::tuple{record::field("did", &MemberInfo::did), record::field("role_name", &MemberInfo::role_name),
                      record::field("tokens", &MemberInfo::tokens),
                      record::field("sequence_number", &MemberInfo::sequence_number)};
  }
};

class MembershipState {
 public:
  using Members = std::unordered_map<std::string, MemberInfo>;

  MembershipState() = default;

  // Stores a fresh record (sequence number 0) under `did`, replacing whole
  // any record held for it.
  void add_member(std::string did, std::string role_name, std::vector<roles::UcanToken> tokens);
  // Whether a record was removed.
  bool remove_member(std::string_view did);
  bool contains(std::string_view did) const;
  const MemberInfo* get(std::string_view did) const;
  MemberInfo* get_mut(std::string_view did);

  // Advances the member's counter and gives the new value (1 after
  // add_member); nothing, changing nothing, for a non-member.
  std::optional<std::uint64_t> next_sequence_number(std::string_view did);
  // Gives back the last number after a send that failed before leaving; a
  // counter at 0 and a non-member are left alone.
  void rollback_sequence_number(std::string_view did);

  const Members& members() const { return members_; }
  std::size_t size() const { return members_.size(); }

  bool operator==(const MembershipState&) const = default;
  static constexpr std::string_view record_name = "MembershipState";
  static constexpr auto fields() { return std::tuple{record::field("members", &MembershipState::members_)}; }

 private:
  Members members_;
};

}  // namespace qor::protocol::context::membership
