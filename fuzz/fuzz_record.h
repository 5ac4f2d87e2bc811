#pragma once
// A record with a field of every kind, for the fuzz targets.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "protocol/codec/field_codecs.h"
#include "record/record.h"

namespace fuzzing {

namespace fc = qor::protocol::field_codecs;

enum class Kind : std::uint8_t { First, Second, Third };
struct Named : record::Newtype<std::string, Named> {};
struct Empty : record::Unit {};
struct Choice : std::variant<Named, record::Duration, Empty> {
  using variant::variant;
};

struct Sample {
  std::string text;
  Kind kind = Kind::First;
  std::vector<std::string> list;
  std::optional<std::string> maybe;
  Choice choice = Empty{};
  record::Duration age;
  std::int16_t small = 0;
  double ratio = 0;
  std::array<std::uint8_t, 32> hash{};
  util::Bytes blob;
  std::string bounded;
  std::optional<std::string> upstream;
  std::unordered_set<std::string> members;
  std::unordered_map<std::string, std::unordered_set<std::string>> grants;
  std::map<std::string, std::uint64_t> counts;

  static constexpr std::string_view record_name = "Sample";
  static constexpr auto fields() {
    using S = Sample;
    return std::tuple{
        record::field("text", &S::text),
        record::field("kind", &S::kind),
        record::field("list", &S::list),
        record::field("maybe", &S::maybe),
        record::field("choice", &S::choice),
        record::field("age", &S::age),
        record::field("small", &S::small),
        record::field("ratio", &S::ratio),
        record::field("hash", &S::hash, fc::hash_32_codec{}),
        record::field("blob", &S::blob, fc::bounded_bytes_codec{}),
        record::field("bounded", &S::bounded, fc::bounded_string_codec{}),
        record::field("upstream", &S::upstream, fc::bounded_string_opt_codec{}, record::SKIP_IF_ABSENT),
        record::field("members", &S::members, fc::sorted_set_codec{}),
        record::field("grants", &S::grants, fc::sorted_set_map_codec{}),
        record::field("counts", &S::counts, record::DEFAULT),
    };
  }
};

}  // namespace fuzzing

template <>
struct record::EnumNames<fuzzing::Kind> {
  static constexpr std::string_view name = "Kind";
  static constexpr std::array<std::pair<std::string_view, fuzzing::Kind>, 3> variants{{
      {"First", fuzzing::Kind::First}, {"Second", fuzzing::Kind::Second}, {"Third", fuzzing::Kind::Third}}};
};
template <>
struct record::EnumNames<fuzzing::Choice> {
  static constexpr std::string_view name = "Choice";
  static constexpr std::array<std::string_view, 3> names{"Named", "Age", "Empty"};
};
