#pragma once
// The fixed passphrase and header of the key file the key_file target reads.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bytes/bytes.h"

namespace fuzzing {

inline util::ByteView key_file_passphrase() {
  static const util::Bytes p = {'f', 'u', 'z', 'z', '-', 'p', 'a', 's', 's'};
  return p;
}

// Version 1, a salt of 16 bytes 0x5A, no entries.
inline util::Bytes key_file_header() {
  util::Bytes h(21, 0);
  h[0] = 1;
  for (int i = 1; i <= 16; ++i) h[i] = 0x5A;
  return h;
}

inline void write_file(const std::filesystem::path& path, util::ByteView bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

}  // namespace fuzzing
