/*
 * Looks up symbols in the real zlib and in a library name that does not exist, and checks what the
 * caller sees: the found function, the first missing name and the reason an open failed.
 */
#include "nb_base/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using nb_base::SharedLibrary;

TEST(SharedLibrary, FindsFunctionsAndNamesTheFirstMissingOne) {
  auto zlib = SharedLibrary::open("libz.so.1");
  ASSERT_TRUE(zlib) << zlib.error();
  const char* (*version)() = nullptr;
  zlib->find(version, "zlibVersion");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version()[0], '1');
  EXPECT_EQ(zlib->missing(), "");

  // Starts out non-null, so the null check below proves that a failed lookup overwrites the
  // pointer.
  void (*absent)() = &::abort;
  zlib->find(absent, "nb_no_such_function");
  EXPECT_EQ(absent, nullptr);
  zlib->find(absent, "nb_another_missing_function");
  EXPECT_EQ(zlib->missing(), "libz.so.1 has no nb_no_such_function");
}

TEST(SharedLibrary, ALibraryThatCannotBeOpenedSaysWhy) {
  const auto none = SharedLibrary::open("libnb-no-such-library.so.0");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("libnb-no-such-library.so.0"), std::string::npos) << none.error();
}

}  // namespace
