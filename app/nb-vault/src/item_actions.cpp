/*
 * Runs the vault's item commands as coroutines and lets those that write proceed one at a time. A
 * writing command copies the model, awaits a turn on the shared queue and keeps that turn in a
 * local until the coroutine ends; the turn's destructor then wakes the oldest waiter. Copying a
 * password only reads, so it takes no turn.
 */
#include "nb_vault/item_actions.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include "nb_design/environment.hpp"
#include "nb_kit_platform/secure_clipboard.hpp"

namespace nb_vault {

std::shared_ptr<MutationQueue> MutationQueue::make() {
  return std::shared_ptr<MutationQueue>(new MutationQueue);
}

MutationQueue::Turn::~Turn() {
  if (queue_) queue_->release();
}

bool MutationQueue::Wait::await_ready() const {
  if (queue->busy_) return false;
  queue->busy_ = true;
  return true;
}

void MutationQueue::Wait::await_suspend(std::coroutine_handle<> waiting) {
  queue->waiting_.push_back(waiting);
}

// While someone waits, busy_ stays true and the turn passes straight on. With A holding and B and
// C waiting, A's release pops B; a D that arrives before B resumes still finds the queue busy and
// lines up behind C.
void MutationQueue::release() {
  if (waiting_.empty()) {
    busy_ = false;
    return;
  }
  // The next turn starts from the event loop, not inside the frame that ends this one.
  const auto next = waiting_.front();
  waiting_.pop_front();
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
}

ItemActions::ItemActions(ItemModel model)
    : model_(std::move(model)), queue_(MutationQueue::make()) {}

Task<void> ItemActions::copyPassword(std::string id) {
  const auto vault = model_.vault();
  auto item = co_await vault->item(std::move(id));
  if (!item || !item->password || item->password->empty()) co_return;
  nb_design::env().clipboard().copy(
      QString::fromUtf8(item->password->data(), static_cast<qsizetype>(item->password->size())));
}

Task<void> ItemActions::toggleFavorite(std::string id) {
  // The copy lives in the coroutine frame, so nothing after a suspension depends on this
  // ItemActions still existing.
  const auto model = model_;
  auto turn = co_await MutationQueue::turn(queue_);
  // Reading only after the turn is held makes two quick toggles flip in sequence: the second sees
  // what the first saved, not the same old value.
  auto item = co_await model.vault()->item(std::move(id));
  if (!item) co_return;
  item->favorite = !item->favorite;
  (void)co_await model.save(std::move(*item));
}

Task<void> ItemActions::deleteItem(std::string id) {
  const auto model = model_;
  auto turn = co_await MutationQueue::turn(queue_);
  co_await model.deleteItem(std::move(id));
}

Task<bool> ItemActions::save(nb_kit::ItemDetail item) {
  const auto model = model_;
  auto turn = co_await MutationQueue::turn(queue_);
  co_return co_await model.save(std::move(item));
}

Task<bool> ItemActions::deletePasskey(nb_kit::Bytes credentialID) {
  const auto model = model_;
  auto turn = co_await MutationQueue::turn(queue_);
  co_return co_await model.deletePasskey(std::move(credentialID));
}

}  // namespace nb_vault
