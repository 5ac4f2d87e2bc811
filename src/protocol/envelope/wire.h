#pragma once
// Reading helpers shared by the envelope records, which keep unknown map
// entries and so are decoded entry by entry rather than through a field table.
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

}  // namespace qor::protocol::envelope::wire
