#include "platform/filesystem_storage.h"
#include "bytes/quote.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <set>

#include "platform/fs_util.h"

namespace qor::platform {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> TEMP_FILE_COUNTER{0};
constexpr std::string_view TEMP_PREFIX = ".tmp.";

std::string debug_quoted(std::string_view s) { return util::debug_quoted(s); }

std::string temp_name() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  long long nanos = std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  return std::string(TEMP_PREFIX) + std::to_string(nanos) + "." + std::to_string(::getpid()) + "." +
         std::to_string(TEMP_FILE_COUNTER.fetch_add(1));
}

// ".tmp.<nanos>.<pid>.<counter>": a write that a crash interrupted, not a key.
bool is_temp_name(std::string_view name) {
  if (!starts_with_bytes(name, TEMP_PREFIX)) return false;
  name.remove_prefix(TEMP_PREFIX.size());
  int groups = 0;
  std::size_t digits = 0;
  for (char c : name) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && digits > 0) {
      ++groups;
      digits = 0;
    } else {
      return false;
    }
  }
  return groups == 2 && digits > 0;
}

std::string lossy_utf8(const std::string& s) {
  if (is_valid_utf8(s)) return s;
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) out += static_cast<char>(c);
    else out += "\xEF\xBF\xBD";
  }
  return out;
}

Result<void> walk_dir(const fs::path& dir, std::vector<fs::path>& out, std::set<std::pair<dev_t, ino_t>>& seen) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return storage_error("failed to read directory: " + fsutil::errno_text(errno));
  }
  // Followed links that lead back into the tree are walked once.
  if (!seen.insert({st.st_dev, st.st_ino}).second) return {};
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    if (errno == ENOENT) return {};
    return storage_error("failed to read directory: " + fsutil::errno_text(errno));
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) {
        int err = errno;
        ::closedir(d);
        return storage_error("failed to read directory entry: " + fsutil::errno_text(err));
      }
      break;
    }
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  for (const auto& n : names) {
    fs::path p = dir / n;
    struct stat es;
    if (::stat(p.c_str(), &es) != 0) {
      if (errno == ENOENT) continue;  // removed while we walked
      return storage_error("failed to read directory entry: " + fsutil::errno_text(errno));
    }
    if (S_ISDIR(es.st_mode)) {
      if (auto r = walk_dir(p, out, seen); !r) return r;
    } else if (!is_temp_name(n)) {
      out.push_back(std::move(p));
    }
  }
  return {};
}

std::optional<std::string> path_to_key(const fs::path& base, const fs::path& path) {
  auto b = base.begin();
  auto p = path.begin();
  for (; b != base.end(); ++b, ++p) {
    if (b->empty() && std::next(b) == base.end()) break;  // trailing separator of base
    if (p == path.end() || *p != *b) return std::nullopt;
  }
  std::string key;
  for (; p != path.end(); ++p) {
    if (p->empty()) continue;
    if (!key.empty()) key += '/';
    key += lossy_utf8(p->string());
  }
  return key;
}

bool byte_less(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

}  // namespace

Result<std::shared_ptr<FilesystemStorage>> FilesystemStorage::open(const fs::path& base) {
  if (base.empty()) return storage_error("failed to create base directory: empty path");
  if (auto r = fsutil::create_dirs(base, 0700); !r) return storage_error("failed to create base directory: " + r.error());
  return std::shared_ptr<FilesystemStorage>(new FilesystemStorage(base.lexically_normal()));
}

Result<fs::path> FilesystemStorage::key_to_path(std::string_view key) const {
  // A NUL would cut the path short and name another file.
  if (key.find('\0') != std::string_view::npos) return storage_error("key contains a NUL character");
  fs::path p = base_;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = key.find('/', start);
    std::string_view comp = key.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (comp == "." || comp == "..") return storage_error("key contains forbidden path component: " + debug_quoted(comp));
    if (!comp.empty()) p /= fs::path(std::string(comp));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  auto rel = p.lexically_relative(base_);
  if (rel.empty() || *rel.begin() == "..") {
    if (p != base_) return storage_error("key resolves outside base directory");
  }
  return p;
}

Result<fs::path> FilesystemStorage::file_path(std::string_view key) const {
  if (auto r = check_key(key); !r) return tl::unexpected(r.error());
  auto p = key_to_path(key);
  if (!p) return p;
  if (*p == base_) return storage_error("key names no file: " + debug_quoted(key));
  return p;
}

Result<void> FilesystemStorage::store(std::string_view key, util::ByteView value) {
  auto path = file_path(key);
  if (!path) return tl::unexpected(path.error());
  fs::path dir = path->parent_path();
  if (auto r = fsutil::create_dirs(dir, 0700); !r) return storage_error("failed to create parent directory: " + r.error());
  fs::path tmp = dir / temp_name();
  if (auto w = fsutil::write_new_file(tmp, value, 0600); !w) {
    if (w.error().step == fsutil::WriteFailure::Step::Sync)
      return storage_error("failed to sync temp file: " + w.error().cause);
    return storage_error("failed to write temp file: " + w.error().cause);
  }
  if (::rename(tmp.c_str(), path->c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return storage_error("failed to rename temp file: " + fsutil::errno_text(err));
  }
  fsutil::sync_dir(dir);
  return {};
}

Result<std::optional<util::Bytes>> FilesystemStorage::retrieve(std::string_view key) {
  auto path = file_path(key);
  if (!path) return tl::unexpected(path.error());
  auto bytes = fsutil::read_file(*path);
  if (!bytes) {
    if (bytes.error() == ENOENT) return std::optional<util::Bytes>();
    return storage_error("failed to read file: " + fsutil::errno_text(bytes.error()));
  }
  return std::optional<util::Bytes>(std::move(*bytes));
}

Result<void> FilesystemStorage::delete_key(std::string_view key) {
  auto path = file_path(key);
  if (!path) return tl::unexpected(path.error());
  struct stat st;
  if (::lstat(path->c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return storage_error("failed to delete file: " + fsutil::errno_text(errno));
  }
  if (S_ISDIR(st.st_mode)) return {};  // no value is stored under a directory
  if (::unlink(path->c_str()) != 0 && errno != ENOENT)
    return storage_error("failed to delete file: " + fsutil::errno_text(errno));
  fsutil::sync_dir(path->parent_path());
  return {};
}

Result<bool> FilesystemStorage::exists(std::string_view key) {
  auto path = file_path(key);
  if (!path) return tl::unexpected(path.error());
  struct stat st;
  return ::stat(path->c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

Result<std::vector<std::string>> FilesystemStorage::list_keys(std::string_view prefix) {
  fs::path root = base_;
  if (!prefix.empty()) {
    auto p = key_to_path(prefix);
    if (!p) return tl::unexpected(p.error());
    struct stat st;
    if (::stat(p->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) root = *p;
    else if (*p != base_) root = p->parent_path();
  }
  std::vector<fs::path> files;
  std::set<std::pair<dev_t, ino_t>> seen;
  if (auto r = walk_dir(root, files, seen); !r) return tl::unexpected(r.error());
  std::vector<std::string> keys;
  for (const auto& f : files) {
    auto k = path_to_key(base_, f);
    if (k && starts_with_bytes(*k, prefix)) keys.push_back(std::move(*k));
  }
  std::sort(keys.begin(), keys.end(), byte_less);
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

Result<std::uint64_t> FilesystemStorage::delete_prefix(std::string_view prefix) {
  auto keys = list_keys(prefix);
  if (!keys) return tl::unexpected(keys.error());
  std::uint64_t n = 0;
  for (const auto& k : *keys) {
    auto path = file_path(k);
    if (!path) return tl::unexpected(path.error());
    if (::unlink(path->c_str()) == 0) ++n;
    else if (errno != ENOENT) return storage_error("failed to delete file: " + fsutil::errno_text(errno));
  }
  return n;
}

}  // namespace qor::platform
