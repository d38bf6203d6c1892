/*
 * Keeps typed settings under text keys, either in a file shared between processes or in a map in
 * memory. The file variant caches nothing: each lookup reads and parses the whole file. Both of
 * its writing calls go through change(), which holds a lock from before the read until after the
 * write; otherwise two processes could each write back an old map and lose the other's key.
 * Lookups take no file lock. The memory variant guards its map with a mutex.
 */
#include "nb_kit/defaults.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "nb_ipc/private_file.hpp"

namespace nb_kit {
namespace {

// An exclusive lock on "<file>.lock" for the life of the object.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& file) {
    const std::string path = file.string() + ".lock";
    // O_NOFOLLOW makes the open fail on a symbolic link, and change() then gives up. O_CLOEXEC
    // keeps a program started meanwhile from inheriting the descriptor and with it the lock.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) {
      // A signal can interrupt the wait for another holder; only then is it tried again.
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FileLock() {
    // Closing the descriptor releases the lock; the ".lock" file itself stays.
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace

// Nothing means the read failed, which change() must tell apart from an empty map. Absent content
// and a file above kMaxFileSize both count as empty.
std::optional<DefaultsMap> FileDefaults::read() const {
  auto content = nb_ipc::private_file::read(file_);
  if (!content) return std::nullopt;
  if (!*content || (*content)->size() > kMaxFileSize) return DefaultsMap{};
  const auto& bytes = **content;
  return parseDefaults(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<Defaults::Value> FileDefaults::object(std::string_view key) const {
  auto values = read().value_or(DefaultsMap{});
  const auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return std::move(it->second);
}

bool FileDefaults::change(std::string_view key, std::optional<Value> value) {
  std::error_code ec;
  // The error is ignored here because a missing directory makes the opening of the lock file fail
  // next.
  std::filesystem::create_directories(file_.parent_path(), ec);
  FileLock lock(file_);
  if (!lock.held()) return false;
  // A file that is there but cannot be read (another user's, a link) is not overwritten with
  // what little this write knows.
  auto read_values = read();
  if (!read_values) return false;
  auto& values = *read_values;
  if (value) {
    values.insert_or_assign(std::string(key), std::move(*value));
  } else if (const auto it = values.find(key); it != values.end()) {
    values.erase(it);
  } else {
    return true;  // nothing to remove
  }
  return nb_ipc::private_file::write(file_, writeDefaults(values)).has_value();
}

bool FileDefaults::set(std::string_view key, Value value) {
  return change(key, std::move(value));
}

bool FileDefaults::remove(std::string_view key) {
  return change(key, std::nullopt);
}

std::optional<Defaults::Value> MemoryDefaults::object(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool MemoryDefaults::set(std::string_view key, Value value) {
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(std::string(key), std::move(value));
  return true;
}

bool MemoryDefaults::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  const auto it = values_.find(key);
  if (it != values_.end()) values_.erase(it);
  return true;
}

}  // namespace nb_kit
