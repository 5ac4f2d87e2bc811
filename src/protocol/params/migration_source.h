#pragma once
// Where a migrated context came from: the context that was left and the
// governance proposal that decided the move. Set by the runtime when it
// carries out an approved migration; absent on every other context.
//
// The 32-byte proposal id is always written as an array of 32 integers (never
// bin); readers also take a bin of exactly 32 bytes.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "record/record.h"

namespace qor::protocol::context::params {

using ProposalId = std::array<std::uint8_t, 32>;

// The proposal id as an array of integers whatever the writer's byte
// setting; read as the standard fixed-size array reads it.
struct ProposalIdCodec {
  static void write(msgpack::Writer& w, const ProposalId& v, const record::WriteOptions&);
  static record::Status read(msgpack::Reader& r, ProposalId& out) { return record::Codec<ProposalId>::read(r, out); }
  static record::Json to_json(const ProposalId& v) { return record::Codec<ProposalId>::to_json(v); }
  static record::Status read_json(jsonio::Reader& r, ProposalId& out) {
    return record::Codec<ProposalId>::read_json(r, out);
  }
};

struct MigrationSource {
  std::string source_context_id;  // any text; its form is not checked
  ProposalId proposal_id{};

  bool operator==(const MigrationSource&) const = default;

  static constexpr std::string_view record_name = "MigrationSource";
  static constexpr auto fields() {
    return std::tuple{record::field("source_context_id", &MigrationSource::source_context_id),
                      record::field("proposal_id", &MigrationSource::proposal_id, ProposalIdCodec{})};
  }
};

// MigrationSource { source_context_id: "abc", proposal_id: [0, 1, ...] }
std::string debug_text(const MigrationSource& source);

}  // namespace qor::protocol::context::params
