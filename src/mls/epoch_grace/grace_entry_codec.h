#pragma once
// Encoded form of a grace entry: MessagePack map {"epoch", "expires_at_unix_secs"}
// or array of the two, and canonical JSON with the same members.
#include "mls/epoch_grace/epoch_grace.h"
#include "record/record.h"

namespace qor::mls::epoch_grace::detail {
struct GraceEntryFields : GraceEntry {
  static constexpr std::string_view record_name = "GraceEntry";
  static constexpr auto fields() {
    return std::tuple{record::field("epoch", &GraceEntry::epoch),
                      record::field("expires_at_unix_secs", &GraceEntry::expires_at_unix_secs)};
  }
};
}  // namespace qor::mls::epoch_grace::detail

template <>
struct record::Codec<qor::mls::epoch_grace::GraceEntry> {
  using T = qor::mls::epoch_grace::GraceEntry;
  using F = qor::mls::epoch_grace::detail::GraceEntryFields;
  static void write(msgpack::Writer& w, const T& v, const WriteOptions& o) { write_record(w, F{v}, o); }
  static Status read(msgpack::Reader& r, T& out) {
    F f;
    if (auto s = read_record(r, f, F::record_name); !s) return s;
    out = f;
    return {};
  }
  static Json to_json(const T& v) { return record_to_json(F{v}); }
  static Status read_json(jsonio::Reader& r, T& out) {
    F f;
    if (auto s = read_record_json(r, f, F::record_name); !s) return s;
    out = f;
    return {};
  }
};
