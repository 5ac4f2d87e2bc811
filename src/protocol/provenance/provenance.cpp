#include "protocol/provenance/provenance.h"

#include <limits>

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

record::Status DidListCodec::read_json(jsonio::Reader& r, std::vector<did::DID>& out) {
  std::vector<std::string> texts;
  if (auto s = record::Codec<std::vector<std::string>>::read_json(r, texts); !s) return s;
  out.clear();
  for (auto& t : texts) out.emplace_back(std::move(t));
  return {};
}

std::optional<Amount> parse_canonical_amount(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  Amount v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<Amount>(c - '0');
    if (v > (std::numeric_limits<Amount>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

void OptionalAmountCodec::write(msgpack::Writer& w, const Value& v, const record::WriteOptions&) {
  if (v) {
    w.uint(*v);
  } else {
    w.nil();
  }
}

record::Status OptionalAmountCodec::read(msgpack::Reader& r, Value& out) {
  auto f = r.peek_family();
  if (!f) return record::fail(f.error());
  if (*f == msgpack::Family::Nil) {
    (void)r.read_nil();
    out.reset();
    return {};
  }
  // Amounts are unsigned: a signed encoding is refused even for a positive value.
  if (*f != msgpack::Family::UInt) return record::fail(record::type_error_here(r, "an Amount (unsigned integer)"));
  auto v = r.read_integer();
  if (!v) return record::fail(v.error());
  out = v->u;
  return {};
}

record::Status OptionalAmountCodec::read_json(jsonio::Reader& r, Value& out) {
  constexpr std::string_view EXPECTING = "an Amount (canonical decimal string)";
  auto k = r.peek();
  if (!k) return record::fail(k.error());
  if (*k == jsonio::Kind::Null) {
    (void)r.read_null();
    out.reset();
    return {};
  }
  if (*k != jsonio::Kind::String) return record::fail(record::json_type_error(r, EXPECTING));
  auto text = r.read_string();
  if (!text) return record::fail(text.error());
  auto v = parse_canonical_amount(*text);
  if (!v) return record::fail(record::invalid_value("string \"" + *text + "\"", EXPECTING));
  out = *v;
  return {};
}

record::Json OptionalAmountCodec::to_json(const Value& v) {
  return v ? record::Json(std::to_string(*v)) : record::Json(nullptr);
}

tl::expected<util::Bytes, std::string> positional_bytes(const DataProvenance& p) {
  auto b = record::to_msgpack(p, {record::Form::Positional});
  if (!b) return tl::unexpected(b.error().message);
  return std::move(*b);
}

}  // namespace qor::protocol::provenance
