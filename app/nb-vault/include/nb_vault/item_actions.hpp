// What the vault screens do to items: copy a password, mark a favourite, delete, save, delete a
// passkey. Every change runs after the ones started before it has ended, one at a time, so that
// a favourite that loaded an item before a delete cannot save it back afterwards.
#pragma once

#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "nb_kit/vault_service.hpp"

namespace nb_vault {

using nb_kit::Task;

// A first-in, first-out queue of coroutines: `co_await queue.turn()` resumes once every turn
// taken before it has been released; the returned guard releases it.
class MutationQueue {
 public:
  class Turn {
   public:
    explicit Turn(std::shared_ptr<MutationQueue> queue) : queue_(std::move(queue)) {}
    Turn(Turn&&) = default;
    Turn& operator=(Turn&&) = default;
    ~Turn();

   private:
    std::shared_ptr<MutationQueue> queue_;
  };
  struct Wait {
    std::shared_ptr<MutationQueue> queue;
    bool await_ready() const;
    void await_suspend(std::coroutine_handle<> waiting);
    Turn await_resume() { return Turn(queue); }
  };
  // The queue is shared by every turn in flight, so that dropping its owner is safe.
  static std::shared_ptr<MutationQueue> make();
  static Wait turn(std::shared_ptr<MutationQueue> queue) { return {std::move(queue)}; }
  bool busy() const { return busy_; }
  std::size_t waiting() const { return waiting_.size(); }

 private:
  MutationQueue() = default;
  void release();
  bool busy_ = false;
  std::deque<std::coroutine_handle<>> waiting_;
};

// The model's operations that the screens change items through (the application model, or a
// test's stand-in).
struct ItemModel {
  std::function<std::shared_ptr<nb_kit::VaultService>()> vault;
  // Saves, reloads the list and tells the sync; false when it failed (the model shows why).
  std::function<Task<bool>(nb_kit::ItemDetail)> save;
  std::function<Task<void>(std::string)> deleteItem;
  std::function<Task<bool>(nb_kit::Bytes)> deletePasskey;
};

class ItemActions {
 public:
  explicit ItemActions(ItemModel model);

  nb_kit::VaultService& vault() const { return *model_.vault(); }
  // The item's password through the self-clearing clipboard; nothing when the load fails or the
  // item has none.
  Task<void> copyPassword(std::string id);
  // Loads the item in its turn and saves it with the flag inverted; a failed load does nothing.
  Task<void> toggleFavorite(std::string id);
  Task<void> deleteItem(std::string id);
  Task<bool> save(nb_kit::ItemDetail item);
  Task<bool> deletePasskey(nb_kit::Bytes credentialID);
  const std::shared_ptr<MutationQueue>& queue() const { return queue_; }

 private:
  ItemModel model_;
  std::shared_ptr<MutationQueue> queue_;
};

}  // namespace nb_vault
