// Loading of the published vectors kept in tests/data.
#pragma once

#include "nb_test/test_data.hpp"

namespace nb_proto::test {

using nb_test::load_json;

}  // namespace nb_proto::test
