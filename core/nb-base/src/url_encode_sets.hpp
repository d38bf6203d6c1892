// The URL Standard's percent-encode sets, defined in url.cpp; declared here for its tests.
#pragma once

namespace nb_base {

enum class EncodeSet {
  c0_control,
  fragment,
  query,
  special_query,
  path,
  userinfo,
  component,
  form  // application/x-www-form-urlencoded
};

bool in_encode_set(unsigned char c, EncodeSet set);

}  // namespace nb_base
