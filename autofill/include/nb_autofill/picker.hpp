// The list AutoFill fills from: the requesting site's passkeys, the logins suggested for its
// pages, then every other login. CredentialPicker loads and filters; describe() gives the
// sections and rows the screen shows.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QObject>
#include <QString>

#include "nb_autofill/common.hpp"
#include "nb_kit/vault_service.hpp"

namespace nb_autofill {

// The passkey half of a list request.
struct PasskeyListRequest {
  std::string rpID;
  std::vector<nb_kit::Bytes> allowedCredentials;  // may be empty
  nb_kit::Bytes clientDataHash;                   // for the assertion; the picker ignores it
  friend bool operator==(const PasskeyListRequest&, const PasskeyListRequest&) = default;
};

class CredentialPicker : public QObject {
  Q_OBJECT

 public:
  // The user's choice: an item's id, or a stored passkey.
  using Pick = std::variant<std::string, nb_kit::PasskeySummary>;

  struct State {
    std::vector<nb_kit::PasskeySummary> passkeys;
    std::vector<nb_kit::ItemSummary> matched;
    std::vector<nb_kit::ItemSummary> others;
    QString search;
  };

  CredentialPicker(std::shared_ptr<nb_kit::VaultService> vault, std::vector<std::string> pageURLs,
                   bool oneTimeCodesOnly, std::optional<PasskeyListRequest> passkeyRequest,
                   std::function<void(Pick)> onPick, QObject* parent = nullptr);

  const State& state() const { return state_; }
  bool oneTimeCodesOnly() const { return oneTimeCodesOnly_; }
  const std::optional<PasskeyListRequest>& passkeyRequest() const { return passkeyRequest_; }

  // Loads the lists once (when the picker is shown); a failing call only leaves its list empty.
  nb_kit::Task<void> load();
  void setSearch(QString search);
  void pick(Pick choice);

 Q_SIGNALS:
  void changed();

 private:
  std::shared_ptr<nb_kit::VaultService> vault_;
  std::vector<std::string> pageURLs_;
  bool oneTimeCodesOnly_;
  std::optional<PasskeyListRequest> passkeyRequest_;
  std::function<void(Pick)> onPick_;
  State state_;
};

struct PickerDescription {
  struct Row {
    std::string objectName;  // "passkey-<user name>" for passkeys
    std::string title;
    std::optional<std::string> subtitle;
    bool favorite = false;
    bool passkey = false;
    CredentialPicker::Pick pick;
  };
  struct Section {
    std::string header;
    std::vector<Row> rows;
  };
  std::vector<Section> sections;
  std::optional<EmptyPanel> empty;
};

PickerDescription describe(const CredentialPicker::State& state, bool oneTimeCodesOnly,
                           const std::optional<PasskeyListRequest>& passkeyRequest);

}  // namespace nb_autofill
