// System authentication that answers what the test says and counts the prompts.
#pragma once

#include <atomic>

#include "nb_kit_platform/polkit.hpp"

namespace nb_kit_platform::test {

class ScriptedAuthentication : public SystemAuthentication {
 public:
  Authorization authenticate() override {
    ++asked_;
    return answer;
  }
  bool available() override { return available_; }
  int asked() const { return asked_; }

  Authorization answer = Authorization::authorized;
  bool available_ = true;

 private:
  std::atomic<int> asked_{0};
};

}  // namespace nb_kit_platform::test
