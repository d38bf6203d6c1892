// A vault of logins made by the core on a SQLite file in a folder of its own: an account, then
// the logins imported; left unlocked. The folder goes with it. Declare it before whatever holds
// its core, so that it is the last to go.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "many_logins.hpp"
#include "nb_ffi/exported.hpp"

namespace nb_bench {

class LoginsVault {
 public:
  static constexpr const char* kMaster = "correct horse battery staple";

  explicit LoginsVault(int count, bool withNotes = true) {
    namespace ex = nb_ffi::exported;
    std::string pattern = (std::filesystem::temp_directory_path() / "nb_bench_XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    core = ex::open((dir / "vault.sqlite").string()).value().value();
    secretKey = ex::create_account(core, nb_base::SecretString(kMaster)).value().value();
    ex::import_commit(core, loginsCsv(count, withNotes), nb_ffi::ImportFormat::csv(), {})
        .value()
        .value();
  }
  ~LoginsVault() {
    core.reset();
    std::filesystem::remove_all(dir);
  }
  LoginsVault(const LoginsVault&) = delete;
  LoginsVault& operator=(const LoginsVault&) = delete;

  std::filesystem::path dir;
  nb_ffi::exported::Core core;
  nb_base::SecretString secretKey;
};

}  // namespace nb_bench
