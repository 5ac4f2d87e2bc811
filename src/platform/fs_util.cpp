#include "platform/fs_util.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bytes/hex.h"
#include "primitives/primitives.h"

namespace qor::platform::fsutil {

std::string errno_text(int err) {
  char buf[256];
  return std::string(strerror_r(err, buf, sizeof buf));
}

namespace {
int close_fd(int fd) { return ::close(fd); }
}  // namespace

tl::expected<void, WriteFailure> write_new_file(const fs::path& path, util::ByteView data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return tl::unexpected(WriteFailure{WriteFailure::Step::Create, errno_text(errno)});
  auto fail = [&](WriteFailure::Step step, int err) {
    close_fd(fd);
    ::unlink(path.c_str());
    return tl::unexpected(WriteFailure{step, errno_text(err)});
  };
  // The mode given to open() is narrowed by the umask; make it exact.
  if (::fchmod(fd, mode) != 0) return fail(WriteFailure::Step::Create, errno);
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t w = ::write(fd, data.data() + off, data.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return fail(WriteFailure::Step::Write, errno);
    if (w == 0) return fail(WriteFailure::Step::Write, EIO);
    off += static_cast<std::size_t>(w);
  }
  if (::fsync(fd) != 0) return fail(WriteFailure::Step::Sync, errno);
  if (close_fd(fd) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return tl::unexpected(WriteFailure{WriteFailure::Step::Sync, errno_text(err)});
  }
  return {};
}

tl::expected<util::Bytes, int> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(errno);
  util::Bytes out;
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      int err = errno;
      close_fd(fd);
      return tl::unexpected(err);
    }
    if (r == 0) break;
    out.insert(out.end(), buf, buf + r);
  }
  close_fd(fd);
  return out;
}

void sync_dir(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  close_fd(fd);
}

tl::expected<void, std::string> create_dirs(const fs::path& dir, mode_t mode) {
  if (dir.empty()) return {};
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return tl::unexpected(errno_text(ENOTDIR));
  }
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    auto r = create_dirs(dir.parent_path(), mode);
    if (!r) return r;
  }
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return tl::unexpected(errno_text(errno));
  if (::stat(dir.c_str(), &st) != 0) return tl::unexpected(errno_text(errno));
  if (!S_ISDIR(st.st_mode)) return tl::unexpected(errno_text(ENOTDIR));
  return {};
}

std::string random_hex128() { return util::hex_encode(primitives::random_bytes(16)); }

LockFile& LockFile::operator=(LockFile&& o) noexcept {
  if (this != &o) {
    release();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

void LockFile::release() {
  if (fd_ >= 0) {
    close_fd(fd_);
    fd_ = -1;
  }
}

tl::expected<LockFile, LockFailure> lock_file(const fs::path& path, mode_t mode, bool wait) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return tl::unexpected(LockFailure{true, errno_text(errno)});
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    close_fd(fd);
    return tl::unexpected(LockFailure{false, errno_text(err)});
  }
  return LockFile(fd);
}

}  // namespace qor::platform::fsutil
