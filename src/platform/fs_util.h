#pragma once
// File helpers shared by the stores and the key file: exclusive creation,
// complete writes, flushing to stable storage, advisory locks.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "bytes/bytes.h"

namespace qor::platform::fsutil {

namespace fs = std::filesystem;

std::string errno_text(int err);

// Which step of write_new_file failed, with the operating system's text.
struct WriteFailure {
  enum class Step { Create, Write, Sync } step;
  std::string cause;
};

// Creates `path` exclusively with `mode`, writes all bytes, flushes and closes
// it. On failure the file is removed again.
tl::expected<void, WriteFailure> write_new_file(const fs::path& path, util::ByteView data, mode_t mode);

// Reads a whole file; the errno of the failure otherwise.
tl::expected<util::Bytes, int> read_file(const fs::path& path);

// Flushes a directory's entries to stable storage, ignoring failures.
void sync_dir(const fs::path& dir);

// mkdir -p with `mode` for every directory it creates.
tl::expected<void, std::string> create_dirs(const fs::path& dir, mode_t mode);

// 32 lower-case hex digits of a fresh random 128-bit number.
std::string random_hex128();

// An open file holding an flock; closing releases it.
class LockFile {
 public:
  LockFile() = default;
  explicit LockFile(int fd) : fd_(fd) {}
  LockFile(LockFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  LockFile& operator=(LockFile&& o) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile() { release(); }
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct LockFailure {
  bool open_failed;  // otherwise the lock itself was refused
  std::string cause;
};

// Opens (creating with `mode`) and locks exclusively; `wait` blocks until free.
tl::expected<LockFile, LockFailure> lock_file(const fs::path& path, mode_t mode, bool wait);

}  // namespace qor::platform::fsutil
