// The three-way merge of two diverged item plaintexts against their common base, member by
// member. Members the merge does not know are merged and carried like any other.
#pragma once

#include <string>
#include <vector>

#include "nb_engine/value.hpp"

namespace nb_engine {

struct MergeOutcome {
  std::vector<std::string> conflicts;  // members decided by `modified_at`, ascending
  JsonValue merged;
  bool local_lost = false;   // the local side lost a conflict
  bool remote_lost = false;  // the remote side lost a conflict
};

// `base` is null when there is no common base. A conflict goes to the side whose `modified_at`
// is later, to the remote side on a tie; `id` and `created_at` come from the first of base,
// local and remote that has them, `modified_at` is the later one and `seq` the greater one.
MergeOutcome merge3(const JsonValue* base, const JsonValue& local, const JsonValue& remote);

}  // namespace nb_engine
