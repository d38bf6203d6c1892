// The item detail's content, display-free: which field rows the card holds and where its rules
// go, the passkey rows' lines and the question before a passkey is deleted.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

#include "nb_kit/model.hpp"
#include "nb_kit/records.hpp"

namespace nb_vault {

struct DetailRow {
  enum class Kind : std::uint8_t { signInWith, username, password, totp, website };
  Kind kind;
  QString label;
  QString value;  // the text shown (empty for the password and the code, drawn by their rows)
  bool ruleBefore = false;
  friend bool operator==(const DetailRow&, const DetailRow&) = default;
};

// The card's rows, top to bottom: sign-in, username, password, the code (while one is shown)
// and each website, with one rule between each two neighbours.
std::vector<DetailRow> detailRows(const nb_kit::ItemDetail& item, bool showsCode);

struct PasskeyLines {
  QString name;  // the user name, or the relying party when it has none
  QString rpID;
  QString created;  // "Created …"
  friend bool operator==(const PasskeyLines&, const PasskeyLines&) = default;
};
PasskeyLines passkeyLines(const nb_kit::PasskeySummary& passkey);

struct PasskeyQuestion {
  QString title;
  QString message;
  QString confirm;
};
PasskeyQuestion passkeyQuestion(const nb_kit::PasskeySummary& passkey);

}  // namespace nb_vault
