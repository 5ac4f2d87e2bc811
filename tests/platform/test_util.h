#pragma once
// Scratch directories and small helpers for the storage and custody tests.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bytes/bytes.h"
#include "support/scratch_dir.h"

namespace qor::platform::testing {

namespace fs = std::filesystem;

struct ScratchDir : test_support::ScratchDir {
  ScratchDir() : test_support::ScratchDir("qor-platform") {}
};

inline util::Bytes read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return util::Bytes((std::istreambuf_iterator<char>(f)), {});
}

inline void write_all(const fs::path& p, const util::Bytes& b) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline unsigned mode_of(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0xFFFF;
}

inline util::ByteView bv(std::string_view s) { return util::as_bytes(s); }

}  // namespace qor::platform::testing
