#include "msgpack/writer.h"

#include <bit>
#include <cstring>

#include "msgpack/marker.h"

namespace msgpack {

void Writer::put_be(std::uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) buf_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

bool Writer::length_ok(std::size_t n, const char* what) {
  if (error_) return false;
  if (n > 0xFFFFFFFFull) {
    error_ = Error(ErrorKind::Custom, std::string(what) + " of " + std::to_string(n) +
                                          " entries exceeds the MessagePack maximum of 4294967295");
    return false;
  }
  return true;
}

void Writer::nil() {
  if (!error_) put(marker::NIL);
}

void Writer::boolean(bool v) {
  if (!error_) put(v ? marker::TRUE : marker::FALSE);
}

void Writer::uint(std::uint64_t v) {
  if (error_) return;
  if (v < 0x80) {
    put(static_cast<std::uint8_t>(v));
  } else if (v <= 0xFF) {
    put(marker::U8);
    put_be(v, 1);
  } else if (v <= 0xFFFF) {
    put(marker::U16);
    put_be(v, 2);
  } else if (v <= 0xFFFFFFFFull) {
    put(marker::U32);
    put_be(v, 4);
  } else {
    put(marker::U64);
    put_be(v, 8);
  }
}

void Writer::sint(std::int64_t v) {
  if (error_) return;
  if (v >= 0) return uint(static_cast<std::uint64_t>(v));
  auto u = static_cast<std::uint64_t>(v);
  if (v >= -32) {
    put(static_cast<std::uint8_t>(u));
  } else if (v >= INT8_MIN) {
    put(marker::I8);
    put_be(u, 1);
  } else if (v >= INT16_MIN) {
    put(marker::I16);
    put_be(u, 2);
  } else if (v >= INT32_MIN) {
    put(marker::I32);
    put_be(u, 4);
  } else {
    put(marker::I64);
    put_be(u, 8);
  }
}

void Writer::f32(float v) {
  if (error_) return;
  put(marker::F32);
  put_be(std::bit_cast<std::uint32_t>(v), 4);
}

void Writer::f64(double v) {
  if (error_) return;
  put(marker::F64);
  put_be(std::bit_cast<std::uint64_t>(v), 8);
}

void Writer::str(std::string_view v) {
  if (!length_ok(v.size(), "a string")) return;
  std::size_t n = v.size();
  if (n <= 31) {
    put(static_cast<std::uint8_t>(0xA0 | n));
  } else if (n <= 0xFF) {
    put(marker::STR8);
    put_be(n, 1);
  } else if (n <= 0xFFFF) {
    put(marker::STR16);
    put_be(n, 2);
  } else {
    put(marker::STR32);
    put_be(n, 4);
  }
  buf_.insert(buf_.end(), v.begin(), v.end());
}

void Writer::bin(util::ByteView v) {
  if (!length_ok(v.size(), "a byte string")) return;
  std::size_t n = v.size();
  if (n <= 0xFF) {
    put(marker::BIN8);
    put_be(n, 1);
  } else if (n <= 0xFFFF) {
    put(marker::BIN16);
    put_be(n, 2);
  } else {
    put(marker::BIN32);
    put_be(n, 4);
  }
  buf_.insert(buf_.end(), v.begin(), v.end());
}

void Writer::array_header(std::size_t n) {
  if (!length_ok(n, "an array")) return;
  if (n <= 15) {
    put(static_cast<std::uint8_t>(0x90 | n));
  } else if (n <= 0xFFFF) {
    put(marker::ARRAY16);
    put_be(n, 2);
  } else {
    put(marker::ARRAY32);
    put_be(n, 4);
  }
}

void Writer::map_header(std::size_t n) {
  if (!length_ok(n, "a map")) return;
  if (n <= 15) {
    put(static_cast<std::uint8_t>(0x80 | n));
  } else if (n <= 0xFFFF) {
    put(marker::MAP16);
    put_be(n, 2);
  } else {
    put(marker::MAP32);
    put_be(n, 4);
  }
}

void Writer::ext(std::int8_t type, util::ByteView data) {
  if (!length_ok(data.size(), "an extension")) return;
  std::size_t n = data.size();
  switch (n) {
    case 1: put(marker::FIXEXT1); break;
    case 2: put(marker::FIXEXT2); break;
    case 4: put(marker::FIXEXT4); break;
    case 8: put(marker::FIXEXT8); break;
    case 16: put(marker::FIXEXT16); break;
    default:
      if (n <= 0xFF) {
        put(marker::EXT8);
        put_be(n, 1);
      } else if (n <= 0xFFFF) {
        put(marker::EXT16);
        put_be(n, 2);
      } else {
        put(marker::EXT32);
        put_be(n, 4);
      }
  }
  put(static_cast<std::uint8_t>(type));
  buf_.insert(buf_.end(), data.begin(), data.end());
}

void Writer::raw(util::ByteView encoded) {
  if (!error_) buf_.insert(buf_.end(), encoded.begin(), encoded.end());
}

}  // namespace msgpack
