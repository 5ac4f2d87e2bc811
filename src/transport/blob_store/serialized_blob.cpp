#include "transport/blob_store/serialized_blob.h"

namespace qor::transport::native {

tl::expected<util::Bytes, std::string> encode_serialized_blob(const SerializedBlob& record) {
  auto r = record::to_msgpack(record, {record::Form::Positional});
  if (!r) return tl::unexpected(r.error().message);
  return std::move(*r);
}

tl::expected<SerializedBlob, std::string> decode_serialized_blob(util::ByteView bytes) {
  auto r = record::from_msgpack<SerializedBlob>(bytes);
  if (!r) return tl::unexpected(r.error().message);
  return std::move(*r);
}

}  // namespace qor::transport::native
