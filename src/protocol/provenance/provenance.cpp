#include "protocol/provenance/provenance.h"

namespace qor::protocol::provenance {

namespace {
constexpr std::string_view SOURCE_TYPE_NAMES[] = {"Persistent", "Ephemeral", "Summary"};
constexpr std::string_view POLICY_NAMES[] = {"Full", "Pseudonymized", "Redacted"};
}  // namespace

std::string_view to_name(SourceType t) { return SOURCE_TYPE_NAMES[static_cast<int>(t)]; }
std::optional<SourceType> source_type_from_name(std::string_view name) {
  for (int i = 0; i < 3; ++i)
    if (SOURCE_TYPE_NAMES[i] == name) return static_cast<SourceType>(i);
  return std::nullopt;
}

std::string_view to_name(CounterpartyPolicy p) { return POLICY_NAMES[static_cast<int>(p)]; }
std::optional<CounterpartyPolicy> counterparty_policy_from_name(std::string_view name) {
  for (int i = 0; i < 3; ++i)
    if (POLICY_NAMES[i] == name) return static_cast<CounterpartyPolicy>(i);
  return std::nullopt;
}

void DidListCodec::write(msgpack::Writer& w, const std::vector<did::DID>& v, const record::WriteOptions&) {
  w.array_header(v.size());
  for (const auto& d : v) w.str(d.as_str());
}

record::Status DidListCodec::read(msgpack::Reader& r, std::vector<did::DID>& out) {
  std::vector<std::string> texts;
  if (auto s = record::Codec<std::vector<std::string>>::read(r, texts); !s) return s;
  out.clear();
  for (auto& t : texts) out.emplace_back(std::move(t));
  return {};
}

record::Json DidListCodec::to_json(const std::vector<did::DID>& v) {
  record::Json a = record::Json::array();
  for (const auto& d : v) a.push_back(d.as_str());
  return a;
}

tl::expected<util::Bytes, std::string> positional_bytes(const DataProvenance& p) {
  auto b = record::to_msgpack(p, {record::Form::Positional});
  if (!b) return tl::unexpected(b.error().message);
  return std::move(*b);
}

}  // namespace qor::protocol::provenance
