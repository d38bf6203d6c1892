/*
 * Checks on a real file system how private files are read and replaced: which paths are refused,
 * what mode and owner the result gets, and what is left after a failure. The tests that touch
 * files each work in their own TempDir and look at the outcome mainly with lstat and plain
 * streams, not through the code under test. The parts that need a second user are left out when
 * other_user() gives none.
 */
#include "nb_ipc/private_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "nb_test/other_user.hpp"
#include "nb_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nb_ipc::IpcError;
namespace pf = nb_ipc::private_file;

// Follows links, unlike pf::read, and gives an empty string when the file cannot be opened.
std::string content_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Uses lstat, so a link left at the path shows up as a link.
struct stat stat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

std::string text(const std::vector<std::uint8_t>& v) {
  return {v.begin(), v.end()};
}

TEST(PrivateFile, TheTemporaryFileReplacesTheExtensionWithTmp) {
  // Only the last extension goes, so a.b.c becomes a.b.tmp; the leading dot of .hidden starts no
  // extension, so .tmp is added.
  const std::pair<const char*, const char*> cases[] = {
      {"/d/browser-pairings.json", "/d/browser-pairings.tmp"},
      {"/d/name", "/d/name.tmp"},
      {"/d/a.b.c", "/d/a.b.tmp"},
      {"/d/.hidden", "/d/.hidden.tmp"},
  };
  for (const auto& [path, temp] : cases) {
    EXPECT_EQ(pf::temp_path(path), fs::path(temp)) << path;
  }
}

TEST(PrivateFile, ReadGivesNothingForAMissingFileAndTheSystemErrorForADirectory) {
  nb_test::TempDir tmp;
  auto missing = pf::read(tmp / "browser-pairings.json");
  ASSERT_TRUE(missing);
  // A missing file is a success that holds nothing, not an error.
  EXPECT_FALSE(missing->has_value());
  // Opening a directory for reading succeeds and the owner matches; it is read(2) that fails, with
  // EISDIR.
  auto dir = pf::read(tmp.path());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().text(), "Is a directory (os error 21)");
}

TEST(PrivateFile, WriteReplacesTheContentOwnerOnlyWhateverTheUmask) {
  nb_test::TempDir tmp;
  const fs::path file = tmp / "browser-pairings.json";
  // Longer than the new content, so that a write in place without truncation would leave a tail.
  std::ofstream(file) << "a much longer old content";
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  // 0600 & ~0277 is 0400, so without the fchmod the owner could not write the result. The mask
  // holds for the whole process and is put back before an assertion can end the test.
  const mode_t old_mask = ::umask(0277);
  auto written = pf::write(file, std::string_view("{\"pairings\":[]}"));
  ::umask(old_mask);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(stat_of(file).st_mode, S_IFREG | 0600);
  EXPECT_EQ(content_of(file), "{\"pairings\":[]}");
  EXPECT_FALSE(fs::exists(tmp / "browser-pairings.tmp"));
  auto read = pf::read(file);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(text(**read), "{\"pairings\":[]}");
}

TEST(PrivateFile, AFailedRenameLeavesTheTemporaryFileAndTheOldContent) {
  nb_test::TempDir tmp;
  const fs::path file = tmp / "browser-pairings.json";
  fs::create_directory(file);  // rename(2) cannot put a file over a non-empty directory
  std::ofstream(file / "inside") << "old";
  // Every step before the rename succeeds, so the new bytes are complete in the temporary file.
  auto failed = pf::write(file, std::string_view("new"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), IpcError::Kind::os);
  EXPECT_EQ(content_of(tmp / "browser-pairings.tmp"), "new");
  EXPECT_EQ(content_of(file / "inside"), "old");
}

// What an earlier crash or another process left at the temporary path never lends the new file
// its mode or owner, and a link there is never written through.
TEST(PrivateFile, WhatLiesAtTheTemporaryPathIsReplacedNotFollowed) {
  nb_test::TempDir tmp;
  const fs::path file = tmp / "browser-pairings.json";
  const fs::path temp = tmp / "browser-pairings.tmp";
  const auto other = nb_test::other_user();

  std::ofstream(tmp / "victim") << "keep me";
  fs::create_symlink(tmp / "victim", temp);
  ASSERT_TRUE(pf::write(file, std::string_view("one")));
  EXPECT_EQ(content_of(tmp / "victim"), "keep me");
  EXPECT_EQ(content_of(file), "one");
  EXPECT_EQ(stat_of(file).st_mode, S_IFREG | 0600);

  // The leftover is writable by everyone; if its inode were reused, the result would have mode
  // 0666.
  std::ofstream(temp) << "leftover";
  ASSERT_EQ(::chmod(temp.c_str(), 0666), 0);
  // Giving a file away takes root, so without a second user only the mode is put to the test.
  if (other) {
    ASSERT_EQ(::chown(temp.c_str(), other->uid, other->gid), 0);
  }
  ASSERT_TRUE(pf::write(file, std::string_view("two")));
  EXPECT_EQ(content_of(file), "two");
  EXPECT_EQ(stat_of(file).st_mode, S_IFREG | 0600);
  EXPECT_EQ(stat_of(file).st_uid, ::geteuid());
}

TEST(PrivateFile, ALinkAtTheTargetIsReplacedNotFollowedAndNeverRead) {
  nb_test::TempDir tmp;
  const fs::path file = tmp / "browser-pairings.json";
  std::ofstream(tmp / "elsewhere") << "{\"planted\":true}";
  fs::create_symlink(tmp / "elsewhere", file);

  // O_NOFOLLOW makes open fail with ELOOP, so nothing of the target is read.
  auto refused = pf::read(file);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Too many levels of symbolic links (os error 40)");

  // The rename replaces the link itself, which is why elsewhere keeps its content.
  ASSERT_TRUE(pf::write(file, std::string_view("mine")));
  EXPECT_TRUE(S_ISREG(stat_of(file).st_mode));
  EXPECT_EQ(content_of(file), "mine");
  EXPECT_EQ(content_of(tmp / "elsewhere"), "{\"planted\":true}");
}

TEST(PrivateFile, ReadRefusesAFileOfAnotherUser) {
  const auto other = nb_test::other_user();
  if (!other) GTEST_SKIP() << nb_test::kNeedsRoot;
  nb_test::TempDir tmp;
  const fs::path file = tmp / "browser-pairings.json";
  std::ofstream(file) << "{}";
  ASSERT_EQ(::chown(file.c_str(), other->uid, other->gid), 0);
  // Root could open this file regardless of its mode, so the refusal comes from the owner check.
  auto refused = pf::read(file);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            IpcError(IpcError::Kind::permission_denied, "private file is not owned by this user"));
}

}  // namespace
