// A login as users keep them: username, password, two URLs, notes, tags and a passkey.
#pragma once

#include <cstddef>
#include <string>

#include "nb_model/item.hpp"

namespace nb_bench {

inline nb_model::Item sample_item(std::size_t notes_size) {
  auto item = nb_model::Item::create("Example account", 1700000000);
  item.username = "someone@example.com";
  item.password = nb_base::SecretString("correct horse battery staple");
  item.urls = {"https://example.com/login", "https://www.example.com"};
  item.notes = nb_base::SecretString(std::string(notes_size, 'n'));
  item.tags = {"work", "email"};
  item.passkeys.push_back(
      nb_model::Passkey{nb_base::SecretBytes(16, 1), nb_base::SecretString("example.com"),
                        nb_base::SecretBytes(16, 2), nb_base::SecretString("someone"),
                        nb_base::SecretBytes(138, 3), 0, 1700000000});
  return item;
}

}  // namespace nb_bench
