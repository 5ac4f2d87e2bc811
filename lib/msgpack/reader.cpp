#include "msgpack/reader.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "bytes/utf8.h"
#include "msgpack/describe.h"

namespace msgpack {

namespace {
constexpr char kFill[] = "failed to fill whole buffer";
}

Error Reader::wrong_marker(std::uint8_t m) {
  return Error(ErrorKind::Marker, "wrong msgpack marker " + marker_name(m));
}
Error Reader::eof_marker() {
  return Error(ErrorKind::Io, std::string("IO error while reading marker: ") + kFill);
}
Error Reader::eof_data() {
  return Error(ErrorKind::Io, std::string("IO error while reading data: ") + kFill);
}
Error Reader::depth_exceeded() { return Error(ErrorKind::Depth, "depth limit exceeded"); }

Reader::Reader(util::ByteView data, std::uint32_t depth_budget)
    : data_(data), depth_left_(depth_budget) {}

// While a bin is being read as an array, its next byte stands for an unsigned
// integer: positive fixint below 128, else uint 8.
Expected<std::uint8_t> Reader::peek() const {
  if (!overlay_.empty()) return overlay_[0] < 0x80 ? overlay_[0] : marker::U8;
  if (pos_ >= data_.size()) return tl::unexpected(eof_marker());
  return data_[pos_];
}

Expected<Family> Reader::peek_family() const {
  auto m = peek();
  if (!m) return tl::unexpected(m.error());
  return family_of(*m);
}

Expected<std::uint8_t> Reader::take_marker() {
  if (pos_ >= data_.size()) return tl::unexpected(eof_marker());
  return data_[pos_++];
}

Expected<util::ByteView> Reader::take(std::size_t n) {
  if (n > data_.size() - pos_) return tl::unexpected(eof_data());
  auto v = data_.subspan(pos_, n);
  pos_ += n;
  return v;
}

Expected<std::uint64_t> Reader::take_be(int width) {
  auto b = take(static_cast<std::size_t>(width));
  if (!b) return tl::unexpected(b.error());
  std::uint64_t v = 0;
  for (auto c : *b) v = (v << 8) | c;
  return v;
}

Expected<void> Reader::enter() {
  if (depth_left_ <= 1) return tl::unexpected(depth_exceeded());
  --depth_left_;
  return {};
}

void Reader::leave() { ++depth_left_; }

std::size_t Reader::reserve_hint(std::uint64_t declared) const {
  return static_cast<std::size_t>(std::min<std::uint64_t>(declared, remaining() + overlay_.size()));
}

Expected<void> Reader::read_nil() {
  auto m = peek();
  if (!m) return tl::unexpected(m.error());
  if (*m != marker::NIL) return tl::unexpected(wrong_marker(*m));
  ++pos_;
  return {};
}

Expected<bool> Reader::read_bool() {
  auto m = peek();
  if (!m) return tl::unexpected(m.error());
  if (*m != marker::TRUE && *m != marker::FALSE) return tl::unexpected(wrong_marker(*m));
  ++pos_;
  return *m == marker::TRUE;
}

Expected<Integer> Reader::read_integer() {
  if (!overlay_.empty()) {
    Integer r;
    r.u = overlay_[0];
    r.marker = overlay_[0] < 0x80 ? overlay_[0] : marker::U8;
    overlay_ = overlay_.subspan(1);
    return r;
  }
  auto m = peek();
  if (!m) return tl::unexpected(m.error());
  Integer r;
  r.marker = *m;
  auto f = family_of(*m);
  if (f != Family::UInt && f != Family::SInt) return tl::unexpected(wrong_marker(*m));
  ++pos_;
  if (*m < 0x80) {
    r.u = *m;
    return r;
  }
  if (*m >= 0xE0) {
    r.negative = true;
    r.i = static_cast<std::int8_t>(*m);
    return r;
  }
  static constexpr int widths[] = {1, 2, 4, 8};
  bool is_signed = *m >= marker::I8;
  int width = widths[(*m - (is_signed ? marker::I8 : marker::U8))];
  auto v = take_be(width);
  if (!v) return tl::unexpected(v.error());
  if (!is_signed) {
    r.u = *v;
    return r;
  }
  std::int64_t s;
  switch (width) {
    case 1: s = static_cast<std::int8_t>(*v); break;
    case 2: s = static_cast<std::int16_t>(*v); break;
    case 4: s = static_cast<std::int32_t>(*v); break;
    default: s = static_cast<std::int64_t>(*v);
  }
  if (s < 0) {
    r.negative = true;
    r.i = s;
  } else {
    r.u = static_cast<std::uint64_t>(s);
  }
  return r;
}

Expected<double> Reader::read_float() {
  auto m = peek();
  if (!m) return tl::unexpected(m.error());
  if (*m != marker::F32 && *m != marker::F64) return tl::unexpected(wrong_marker(*m));
  ++pos_;
  if (*m == marker::F32) {
    auto v = take_be(4);
    if (!v) return tl::unexpected(v.error());
    return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(*v)));
  }
  auto v = take_be(8);
  if (!v) return tl::unexpected(v.error());
  return std::bit_cast<double>(*v);
}

Expected<std::uint32_t> Reader::length_after(std::uint8_t m) {
  if ((m & 0xE0) == 0xA0) return m & 0x1F;
  if ((m & 0xF0) == 0x90 || (m & 0xF0) == 0x80) return m & 0x0F;
  int width = 0;
  switch (m) {
    case marker::STR8:
    case marker::BIN8:
    case marker::EXT8: width = 1; break;
    case marker::STR16:
    case marker::BIN16:
    case marker::EXT16:
    case marker::ARRAY16:
    case marker::MAP16: width = 2; break;
    case marker::STR32:
    case marker::BIN32:
    case marker::EXT32:
    case marker::ARRAY32:
    case marker::MAP32: width = 4; break;
    case marker::FIXEXT1: return 1;
    case marker::FIXEXT2: return 2;
    case marker::FIXEXT4: return 4;
    case marker::FIXEXT8: return 8;
    case marker::FIXEXT16: return 16;
    default: return tl::unexpected(wrong_marker(m));
  }
  auto v = take_be(width);
  if (!v) return tl::unexpected(v.error());
  return static_cast<std::uint32_t>(*v);
}

Expected<std::string_view> Reader::read_str_bytes() {
  auto m = peek();
  if (!m) return tl::unexpected(m.error());
  if (family_of(*m) != Family::Str) return tl::unexpected(wrong_marker(*m));
  ++pos_;
  auto n = length_after(*m);
  if (!n) return tl::unexpected(n.error());
  auto b = take(*n);
  if (!b) return tl::unexpected(b.error());
  return std::string_view(reinterpret_cast<const char*>(b->data()), b->size());
}

Expected<std::string_view> Reader::read_str() {
  auto s = read_str_bytes();
  if (!s) return s;
  if (auto bad = util::check_utf8(*s)) {
    return tl::unexpected(Error(ErrorKind::Utf8, "string found to be invalid utf8: " + bad->text()));
  }
  return s;
}

Expected<util::ByteView> Reader::read_bin() {
  auto m = peek();
  if (!m) return tl::unexpected(m.error());
  if (family_of(*m) != Family::Bin) return tl::unexpected(wrong_marker(*m));
  ++pos_;
  auto n = length_after(*m);
  if (!n) return tl::unexpected(n.error());
  return take(*n);
}

Expected<ExtView> Reader::read_ext() {
  auto m = peek();
  if (!m) return tl::unexpected(m.error());
  if (family_of(*m) != Family::Ext) return tl::unexpected(wrong_marker(*m));
  if (auto e = enter(); !e) return tl::unexpected(e.error());
  leave();
  ++pos_;
  auto n = length_after(*m);
  if (!n) return tl::unexpected(n.error());
  auto t = take(1);
  if (!t) return tl::unexpected(t.error());
  auto d = take(*n);
  if (!d) return tl::unexpected(d.error());
  return ExtView{static_cast<std::int8_t>((*t)[0]), *d};
}

Expected<std::uint32_t> Reader::enter_array() {
  auto m = peek();
  if (!m) return tl::unexpected(m.error());
  auto f = family_of(*m);
  if (f == Family::Bin) {
    auto b = read_bin();
    if (!b) return tl::unexpected(b.error());
    if (auto e = enter(); !e) return tl::unexpected(e.error());
    overlay_ = *b;
    return static_cast<std::uint32_t>(b->size());
  }
  if (f != Family::Array) return tl::unexpected(wrong_marker(*m));
  if (auto e = enter(); !e) return tl::unexpected(e.error());
  ++pos_;
  return length_after(*m);
}

Expected<std::uint32_t> Reader::enter_map() {
  auto m = peek();
  if (!m) return tl::unexpected(m.error());
  if (family_of(*m) != Family::Map) return tl::unexpected(wrong_marker(*m));
  if (auto e = enter(); !e) return tl::unexpected(e.error());
  ++pos_;
  return length_after(*m);
}

Expected<void> Reader::skip() {
  // Values still to skip at each open level; the bottom entry is the value asked for.
  std::vector<std::uint64_t> pending{1};
  std::uint32_t entered = 0;
  while (!pending.empty()) {
    if (pending.back() == 0) {
      pending.pop_back();
      if (!pending.empty()) {
        leave();
        --entered;
      }
      continue;
    }
    --pending.back();
    auto m = peek();
    if (!m) return tl::unexpected(m.error());
    switch (family_of(*m)) {
      case Family::Nil:
      case Family::Bool: ++pos_; break;
      case Family::UInt:
      case Family::SInt: {
        auto v = read_integer();
        if (!v) return tl::unexpected(v.error());
        break;
      }
      case Family::F32:
      case Family::F64: {
        auto v = read_float();
        if (!v) return tl::unexpected(v.error());
        break;
      }
      case Family::Str: {
        auto v = read_str_bytes();
        if (!v) return tl::unexpected(v.error());
        break;
      }
      case Family::Bin: {
        auto v = read_bin();
        if (!v) return tl::unexpected(v.error());
        break;
      }
      case Family::Ext: {
        auto v = read_ext();
        if (!v) return tl::unexpected(v.error());
        break;
      }
      case Family::Array:
      case Family::Map: {
        bool is_map = family_of(*m) == Family::Map;
        auto n = is_map ? enter_map() : enter_array();
        if (!n) {
          for (; entered > 0; --entered) leave();
          return tl::unexpected(n.error());
        }
        ++entered;
        pending.push_back(is_map ? 2ull * *n : *n);
        break;
      }
      case Family::Reserved:
        for (; entered > 0; --entered) leave();
        return tl::unexpected(wrong_marker(*m));
    }
  }
  return {};
}

Expected<Value> Reader::read_value() {
  auto m = peek();
  if (!m) return tl::unexpected(m.error());
  switch (family_of(*m)) {
    case Family::Nil:
      ++pos_;
      return Value(Nil{});
    case Family::Bool:
      ++pos_;
      return Value(*m == marker::TRUE);
    case Family::UInt:
    case Family::SInt: {
      auto v = read_integer();
      if (!v) return tl::unexpected(v.error());
      return v->negative ? Value(v->i) : Value(v->u);
    }
    case Family::F32: {
      auto v = read_float();
      if (!v) return tl::unexpected(v.error());
      return Value(static_cast<float>(*v));
    }
    case Family::F64: {
      auto v = read_float();
      if (!v) return tl::unexpected(v.error());
      return Value(*v);
    }
    case Family::Str: {
      auto v = read_str_bytes();
      if (!v) return tl::unexpected(v.error());
      return Value(std::string(*v));
    }
    case Family::Bin: {
      auto v = read_bin();
      if (!v) return tl::unexpected(v.error());
      return Value(util::Bytes(v->begin(), v->end()));
    }
    case Family::Ext: {
      auto v = read_ext();
      if (!v) return tl::unexpected(v.error());
      return Value(Ext{v->type, util::Bytes(v->data.begin(), v->data.end())});
    }
    case Family::Array: {
      auto n = enter_array();
      if (!n) return tl::unexpected(n.error());
      Array a;
      a.reserve(reserve_hint(*n));
      for (std::uint32_t i = 0; i < *n; ++i) {
        auto e = read_value();
        if (!e) return e;
        a.push_back(std::move(*e));
      }
      leave();
      return Value(std::move(a));
    }
    case Family::Map: {
      auto n = enter_map();
      if (!n) return tl::unexpected(n.error());
      Map mp;
      mp.reserve(reserve_hint(2ull * *n) / 2);
      for (std::uint32_t i = 0; i < *n; ++i) {
        auto k = read_value();
        if (!k) return k;
        auto e = read_value();
        if (!e) return e;
        mp.emplace_back(std::move(*k), std::move(*e));
      }
      leave();
      return Value(std::move(mp));
    }
    case Family::Reserved: break;
  }
  return tl::unexpected(wrong_marker(*m));
}

Expected<std::string> Reader::describe_next() const {
  auto m = peek();
  if (!m) return tl::unexpected(m.error());
  Reader probe = *this;  // reading a copy leaves this reader where it is
  switch (family_of(*m)) {
    case Family::Nil: return std::string("unit value");
    case Family::Bool: return describe_bool(*m == marker::TRUE);
    case Family::UInt:
    case Family::SInt: {
      auto v = probe.read_integer();
      if (!v) return tl::unexpected(v.error());
      return v->negative ? describe_signed(v->i) : describe_unsigned(v->u);
    }
    case Family::F32:
    case Family::F64: {
      auto v = probe.read_float();
      if (!v) return tl::unexpected(v.error());
      return describe_float(*v);
    }
    case Family::Str: {
      auto v = probe.read_str_bytes();
      if (!v) return tl::unexpected(v.error());
      if (!util::is_utf8(*v)) return std::string("byte array");
      return describe_string(*v);
    }
    case Family::Bin: return std::string("byte array");
    case Family::Array: return std::string("sequence");
    case Family::Map: return std::string("map");
    case Family::Ext: return std::string("newtype struct");
    case Family::Reserved: break;
  }
  return tl::unexpected(wrong_marker(*m));
}

}  // namespace msgpack
