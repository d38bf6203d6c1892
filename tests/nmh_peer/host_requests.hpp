// The extension's requests through a host process, for tests: each reply parsed as JSON, a reply
// that did not come or did not open marked as a failure of the test.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "host_process.hpp"
#include "nb_test/browser_extension.hpp"

namespace nb_test {

inline extension::Json ask(HostProcess& h, std::string_view payload) {
  const auto reply = h.ask(payload);
  EXPECT_TRUE(reply.has_value()) << payload;
  return reply ? extension::Json::parse(*reply) : extension::Json();
}

// One sealed inner request; the inner reply, its rid checked.
inline extension::Json sealed(HostProcess& h, extension::Extension& ext,
                              const extension::Json& body) {
  static int rid = 0;
  const extension::Json reply = ask(h, ext.request(body, ++rid));
  const auto opened = ext.open_reply(reply);
  EXPECT_TRUE(opened.has_value()) << reply;
  if (!opened) return extension::Json();
  EXPECT_EQ(opened->at("rid"), rid);
  return opened->at("body");
}

}  // namespace nb_test
