#include "mls/tls_codec.h"

namespace mls::tls {

void Writer::u16(std::uint16_t v) { be(v, 2); }

void Writer::u32(std::uint32_t v) { be(v, 4); }

void Writer::u64(std::uint64_t v) { be(v, 8); }

void Writer::varint(std::uint64_t v) {
  // Lengths above MAX_VARINT cannot be expressed; no structure we build comes
  // near a gigabyte, so the value is capped rather than silently wrapped.
  if (v > MAX_VARINT) v = MAX_VARINT;
  if (v < 0x40) {
    u8(static_cast<std::uint8_t>(v));
  } else if (v < 0x4000) {
    u16(static_cast<std::uint16_t>(0x4000 | v));
  } else {
    u32(static_cast<std::uint32_t>(0x80000000u | v));
  }
}

bool Reader::need(std::size_t n) {
  if (!ok_) return false;
  if (data_.size() - pos_ < n) {
    fail("truncated input: needed " + std::to_string(n) + " bytes, " +
         std::to_string(data_.size() - pos_) + " left");
    return false;
  }
  return true;
}

std::uint8_t Reader::u8() {
  if (!need(1)) return 0;
  return data_[pos_++];
}

std::uint16_t Reader::u16() {
  if (!need(2)) return 0;
  std::uint16_t v = static_cast<std::uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
  pos_ += 2;
  return v;
}

std::uint32_t Reader::u32() {
  std::uint32_t hi = u16();
  std::uint32_t lo = u16();
  return (hi << 16) | lo;
}

std::uint64_t Reader::u64() {
  std::uint64_t hi = u32();
  std::uint64_t lo = u32();
  return (hi << 32) | lo;
}

std::uint64_t Reader::varint() {
  if (!need(1)) return 0;
  std::uint8_t first = data_[pos_];
  std::uint8_t prefix = first >> 6;
  if (prefix == 3) {
    fail("invalid variable-length integer prefix");
    return 0;
  }
  std::size_t len = std::size_t{1} << prefix;
  if (!need(len)) return 0;
  std::uint64_t v = first & 0x3f;
  for (std::size_t i = 1; i < len; ++i) v = (v << 8) | data_[pos_ + i];
  // Each value has exactly one encoding: the shortest.
  if (len > 1 && v < (std::uint64_t{1} << (8 * (len / 2) - 2))) {
    fail("variable-length integer not minimally encoded");
    return 0;
  }
  pos_ += len;
  return v;
}

Bytes Reader::raw(std::size_t n) {
  if (!need(n)) return {};
  Bytes out(data_.begin() + pos_, data_.begin() + pos_ + n);
  pos_ += n;
  return out;
}

Bytes Reader::opaque() {
  auto n = varint();
  return raw(n);
}

Reader Reader::vector() {
  auto n = varint();
  if (!need(n)) {
    Reader bad(ByteView{});
    bad.fail(error_);
    return bad;
  }
  Reader inner(data_.subspan(pos_, n));
  pos_ += n;
  return inner;
}

bool Reader::optional_present() {
  auto flag = u8();
  if (flag > 1) fail("invalid optional presence flag");
  return flag == 1;
}

Result<void> Reader::finish() const {
  if (!ok_) return tl::unexpected(error_);
  if (!empty()) return tl::unexpected(std::string("trailing bytes after structure"));
  return {};
}

void write_u16_vector(Writer& w, const std::vector<std::uint16_t>& items) {
  w.vector([&](Writer& inner) {
    for (auto v : items) inner.u16(v);
  });
}

std::vector<std::uint16_t> read_u16_vector(Reader& r) {
  std::vector<std::uint16_t> out;
  r.each([&](Reader& body) { out.push_back(body.u16()); });
  return out;
}

void write_u32_vector(Writer& w, const std::vector<std::uint32_t>& items) {
  w.vector([&](Writer& inner) {
    for (auto v : items) inner.u32(v);
  });
}

std::vector<std::uint32_t> read_u32_vector(Reader& r) {
  std::vector<std::uint32_t> out;
  r.each([&](Reader& body) { out.push_back(body.u32()); });
  return out;
}

}  // namespace mls::tls
