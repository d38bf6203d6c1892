// The vault screens' tests: the design fixture, the in-memory vault service (unlocked, with its
// two demonstration logins or items of the test's own) and a small stand-in for the application
// model's item operations.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QString>
#include <ostream>

#include "nb_app_test/design_fixture.hpp"
#include "nb_kit/local_key_store.hpp"
#include "nb_kit_memory/mock_vault_service.hpp"
#include "nb_vault/item_actions.hpp"

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace nb_vault_test {

using nb_kit::ItemDetail;
using nb_kit::ItemSummary;

template <class T>
T wait(nb_kit::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}

using nb_app_test::until;

// Saves and deletes as the application model does: through the service, then a reload.
struct FakeModel {
  std::shared_ptr<nb_kit::VaultService> vault;
  std::vector<ItemSummary> items;
  std::optional<std::string> errorMessage;
  std::function<void()> itemsChanged = [] {};
  int reloads = 0;

  nb_kit::Task<void> reload() {
    ++reloads;
    auto listed = co_await vault->listItems();
    if (listed) items = *listed;
    itemsChanged();
  }
  nb_vault::ItemModel ops() {
    return {
        .vault = [this] { return vault; },
        .save = [this](ItemDetail item) -> nb_kit::Task<bool> {
          auto saved = co_await vault->save(std::move(item));
          if (!saved) {
            errorMessage = saved.error().errorDescription();
            co_return false;
          }
          co_await reload();
          co_return true;
        },
        .deleteItem = [this](std::string id) -> nb_kit::Task<void> {
          auto deleted = co_await vault->deleteItem(std::move(id));
          if (!deleted) errorMessage = deleted.error().errorDescription();
          co_await reload();
        },
        .deletePasskey = [this](nb_kit::Bytes id) -> nb_kit::Task<bool> {
          auto deleted = co_await vault->deletePasskey(std::move(id));
          if (!deleted) {
            errorMessage = deleted.error().errorDescription();
            co_return false;
          }
          co_await reload();
          co_return true;
        },
    };
  }
};

inline ItemDetail login(std::string title, std::optional<std::string> username = {},
                        std::optional<std::string> password = {}) {
  ItemDetail item;
  item.title = std::move(title);
  item.username = std::move(username);
  if (password) item.password = nb_kit::SecretString(*password);
  return item;
}

class VaultFixture : public nb_app_test::DesignFixture {
 protected:
  VaultFixture() { model.vault = mock; }
  // Replaces the demonstration items with these; gives their ids in order.
  std::vector<std::string> seed(std::vector<ItemDetail> items) {
    auto listed = wait(mock->listItems());
    for (const auto& item : *listed)
      (void)wait(mock->deleteItem(item.id));
    std::vector<std::string> ids;
    for (auto& item : items)
      ids.push_back(*wait(mock->save(std::move(item))));
    wait(model.reload());
    return ids;
  }

  std::shared_ptr<nb_kit_memory::MockVaultService> mock =
      std::make_shared<nb_kit_memory::MockVaultService>(
          true, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), nullptr);
  FakeModel model;
};

}  // namespace nb_vault_test
