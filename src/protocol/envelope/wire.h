#pragma once
// Reading helpers shared by the envelope records, which keep unknown map
// entries and so are decoded entry by entry rather than through a field table.
#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "msgpack/reader.h"
#include "msgpack/value.h"
#include "msgpack/writer.h"
#include "protocol/envelope/inner.h"
#include "record/record.h"

namespace qor::protocol::envelope::wire {

// A map key as str or bin; `text` is its bytes.
record::Status read_key(msgpack::Reader& r, std::string& text, bool& was_str);
// An extension entry's value: any value but an extension type.
record::Status read_extension_value(msgpack::Reader& r, msgpack::Value& out);
// Adds or (for a repeated key) replaces an entry; a key must be UTF-8.
record::Status put_extension(inner::Extensions& ext, std::string key, msgpack::Value value);
void write_extensions(msgpack::Writer& w, const inner::Extensions& ext);

// Reads an envelope's map entry by entry: a known key goes to
// `read_field(index)`, an unknown one into `ext`. A repeated known key is
// refused; afterwards the first missing required field is named.
template <std::size_t N, class ReadField>
record::Status read_envelope_map(msgpack::Reader& r, std::string_view struct_name,
                                 const std::array<std::string_view, N>& names,
                                 std::initializer_list<std::size_t> required, inner::Extensions& ext,
                                 ReadField&& read_field) {
  auto fam = r.peek_family();
  if (!fam) return record::fail(fam.error());
  if (*fam != msgpack::Family::Map) return record::fail(record::type_error_here(r, struct_name));
  auto n = r.enter_map();
  if (!n) return record::fail(n.error());
  std::array<bool, N> seen{};
  for (std::uint32_t i = 0; i < *n; ++i) {
    std::string key;
    bool was_str = false;
    if (auto s = read_key(r, key, was_str); !s) return s;
    std::size_t idx = N;
    for (std::size_t k = 0; k < N; ++k)
      if (key == names[k]) idx = k;
    if (idx == N) {
      msgpack::Value v;
      if (auto s = read_extension_value(r, v); !s) return s;
      if (auto s = put_extension(ext, std::move(key), std::move(v)); !s) return s;
      continue;
    }
    if (seen[idx]) return record::fail(record::duplicate_field(names[idx]));
    seen[idx] = true;
    if (auto s = read_field(idx); !s) return s;
  }
  r.leave();
  for (std::size_t k : required)
    if (!seen[k]) return record::fail(record::missing_field(names[k]));
  return {};
}

}  // namespace qor::protocol::envelope::wire
