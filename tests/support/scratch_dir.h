#pragma once
// A fresh directory under the system's temporary directory, named after the
// test binary's process and a counter, removed with everything in it when the
// object goes.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

namespace qor::test_support {

class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "qor-test") {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            (prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace qor::test_support
