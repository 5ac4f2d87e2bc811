#include "msgpack/writer.h"

#include <bit>
#include <cstring>

#include "msgpack/marker.h"

namespace msgpack {

namespace {

// The encoders, over either buffer: a public call picks the buffer once, so
// the plain path is the same straight line of push_backs it always was.
void append(util::Bytes& b, util::ByteView v) { b.insert(b.end(), v.begin(), v.end()); }
void append(util::SecretBytes& b, util::ByteView v) { b.append(v); }

template <class B>
void put_be(B& b, std::uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

template <class B>
void write_uint(B& b, std::uint64_t v) {
  if (v < 0x80) {
    b.push_back(static_cast<std::uint8_t>(v));
  } else if (v <= 0xFF) {
    b.push_back(marker::U8);
    put_be(b, v, 1);
  } else if (v <= 0xFFFF) {
    b.push_back(marker::U16);
    put_be(b, v, 2);
  } else if (v <= 0xFFFFFFFFull) {
    b.push_back(marker::U32);
    put_be(b, v, 4);
  } else {
    b.push_back(marker::U64);
    put_be(b, v, 8);
  }
}

template <class B>
void write_sint(B& b, std::int64_t v) {
  if (v >= 0) return write_uint(b, static_cast<std::uint64_t>(v));
  auto u = static_cast<std::uint64_t>(v);
  if (v >= -32) {
    b.push_back(static_cast<std::uint8_t>(u));
  } else if (v >= INT8_MIN) {
    b.push_back(marker::I8);
    put_be(b, u, 1);
  } else if (v >= INT16_MIN) {
    b.push_back(marker::I16);
    put_be(b, u, 2);
  } else if (v >= INT32_MIN) {
    b.push_back(marker::I32);
    put_be(b, u, 4);
  } else {
    b.push_back(marker::I64);
    put_be(b, u, 8);
  }
}

template <class B>
void write_str(B& b, std::string_view v) {
  std::size_t n = v.size();
  if (n <= 31) {
    b.push_back(static_cast<std::uint8_t>(0xA0 | n));
  } else if (n <= 0xFF) {
    b.push_back(marker::STR8);
    put_be(b, n, 1);
  } else if (n <= 0xFFFF) {
    b.push_back(marker::STR16);
    put_be(b, n, 2);
  } else {
    b.push_back(marker::STR32);
    put_be(b, n, 4);
  }
  append(b, util::as_bytes(v));
}

template <class B>
void write_bin(B& b, util::ByteView v) {
  std::size_t n = v.size();
  if (n <= 0xFF) {
    b.push_back(marker::BIN8);
    put_be(b, n, 1);
  } else if (n <= 0xFFFF) {
    b.push_back(marker::BIN16);
    put_be(b, n, 2);
  } else {
    b.push_back(marker::BIN32);
    put_be(b, n, 4);
  }
  append(b, v);
}

// Array and map headers: fix form below 16, then 16- and 32-bit lengths.
template <class B>
void write_container(B& b, std::size_t n, std::uint8_t fix, std::uint8_t m16, std::uint8_t m32) {
  if (n <= 15) {
    b.push_back(static_cast<std::uint8_t>(fix | n));
  } else if (n <= 0xFFFF) {
    b.push_back(m16);
    put_be(b, n, 2);
  } else {
    b.push_back(m32);
    put_be(b, n, 4);
  }
}

template <class B>
void write_ext(B& b, std::int8_t type, util::ByteView data) {
  std::size_t n = data.size();
  switch (n) {
    case 1: b.push_back(marker::FIXEXT1); break;
    case 2: b.push_back(marker::FIXEXT2); break;
    case 4: b.push_back(marker::FIXEXT4); break;
    case 8: b.push_back(marker::FIXEXT8); break;
    case 16: b.push_back(marker::FIXEXT16); break;
    default:
      if (n <= 0xFF) {
        b.push_back(marker::EXT8);
        put_be(b, n, 1);
      } else if (n <= 0xFFFF) {
        b.push_back(marker::EXT16);
        put_be(b, n, 2);
      } else {
        b.push_back(marker::EXT32);
        put_be(b, n, 4);
      }
  }
  b.push_back(static_cast<std::uint8_t>(type));
  append(b, data);
}

template <class B>
void write_be(B& b, std::uint8_t m, std::uint64_t v, int width) {
  b.push_back(m);
  put_be(b, v, width);
}

}  // namespace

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
  fill([&](auto& b) { write_uint(b, v); });
}

void Writer::sint(std::int64_t v) {
  if (error_) return;
  fill([&](auto& b) { write_sint(b, v); });
}

void Writer::f32(float v) {
  if (error_) return;
  fill([&](auto& b) { write_be(b, marker::F32, std::bit_cast<std::uint32_t>(v), 4); });
}

void Writer::f64(double v) {
  if (error_) return;
  fill([&](auto& b) { write_be(b, marker::F64, std::bit_cast<std::uint64_t>(v), 8); });
}

void Writer::str(std::string_view v) {
  if (!length_ok(v.size(), "a string")) return;
  fill([&](auto& b) { write_str(b, v); });
}

void Writer::bin(util::ByteView v) {
  if (!length_ok(v.size(), "a byte string")) return;
  fill([&](auto& b) { write_bin(b, v); });
}

void Writer::array_header(std::size_t n) {
  if (!length_ok(n, "an array")) return;
  fill([&](auto& b) { write_container(b, n, 0x90, marker::ARRAY16, marker::ARRAY32); });
}

void Writer::map_header(std::size_t n) {
  if (!length_ok(n, "a map")) return;
  fill([&](auto& b) { write_container(b, n, 0x80, marker::MAP16, marker::MAP32); });
}

void Writer::ext(std::int8_t type, util::ByteView data) {
  if (!length_ok(data.size(), "an extension")) return;
  fill([&](auto& b) { write_ext(b, type, data); });
}

void Writer::raw(util::ByteView encoded) {
  if (error_) return;
  fill([&](auto& b) { append(b, encoded); });
}

}  // namespace msgpack
