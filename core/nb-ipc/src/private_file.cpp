#include "nb_ipc/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fd.hpp"

namespace nb_ipc::private_file {
namespace {

std::expected<void, IpcError> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_os_error();
    if (n == 0) {
      return std::unexpected(IpcError(IpcError::Kind::write_zero, "failed to write whole buffer"));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, IpcError> sync_dir(const std::filesystem::path& dir) {
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0) return last_os_error();
  return {};
}

}  // namespace

std::filesystem::path temp_path(const std::filesystem::path& path) {
  return std::filesystem::path(path).replace_extension("tmp");
}

std::expected<std::optional<std::vector<std::uint8_t>>, IpcError> read(
    const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO planted at the path must not hang the reader.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    return last_os_error();
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_os_error();
  if (st.st_uid != ::geteuid()) {
    return std::unexpected(
        IpcError(IpcError::Kind::permission_denied, "private file is not owned by this user"));
  }
  std::vector<std::uint8_t> content;
  std::uint8_t chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_os_error();
    if (n == 0) break;
    content.insert(content.end(), chunk, chunk + n);
  }
  return content;
}

std::expected<void, IpcError> write(const std::filesystem::path& path,
                                    std::span<const std::uint8_t> bytes) {
  const std::filesystem::path temp = temp_path(path);
  // Always a new file: one left at the temporary path (a crash's leftover, or a link planted
  // there) is removed, never written through, so it cannot lend the result its mode or owner.
  ::unlink(temp.c_str());
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return last_os_error();
  // The umask may have narrowed the mode; it must be exactly owner read and write.
  if (::fchmod(fd.get(), 0600) != 0) return last_os_error();
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  if (::fsync(fd.get()) != 0) return last_os_error();
  if (::rename(temp.c_str(), path.c_str()) != 0) return last_os_error();
  fd.reset();
  // The rename itself is only durable once the directory is synced.
  return sync_dir(path.parent_path());
}

}  // namespace nb_ipc::private_file
