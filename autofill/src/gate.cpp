/*
 * Decides whether the user may pass to what lies behind the vault, and what to show until then.
 * check() picks the first phase from the vault's state and may go on to attemptBiometrics();
 * submitPassword() is the other way to the unlocked phase. Changes to the state go through
 * update(), which signals them, and describe() turns a state into texts and flags for a view. The
 * coroutines hold their own copy of the vault pointer while they wait.
 */
#include "nb_autofill/gate.hpp"

#include <cctype>

namespace nb_autofill {

using K = nb_kit::VaultError::Kind;

AutoFillGate::AutoFillGate(std::shared_ptr<nb_kit::VaultService> vault, bool verifyUser,
                           std::string reason, std::function<void()> onCancel,
                           AutoFillServices services, QObject* parent)
    : QObject(parent),
      vault_(std::move(vault)),
      verifyUser_(verifyUser),
      reason_(std::move(reason)),
      onCancel_(std::move(onCancel)),
      services_(std::move(services)) {}

void AutoFillGate::update(const std::function<void(State&)>& change) {
  // The change comes before the signal, so a slot that reads the state sees the new values.
  change(state_);
  Q_EMIT changed();
}

// Every step reads the gate again after it resumes: the gate may have gone away meanwhile.
nb_kit::Task<void> AutoFillGate::check() {
  const QPointer<AutoFillGate> self(this);
  const auto vault = vault_;
  // One read of what the gate needs.
  auto vaultState = co_await vault->state();
  if (!self) co_return;
  if (!vaultState.hasAccount) {
    update([](State& s) { s.phase = Phase::noAccount; });
    co_return;
  }
  // A vault that is already open would let the user through unasked, so it is locked first. The
  // flag is set by hand because vaultState is a copy taken before the lock.
  if (verifyUser_ && !vaultState.locked) {
    co_await vault->lock();
    if (!self) co_return;
    vaultState.locked = true;
  }
  if (!vaultState.locked) {
    update([](State& s) { s.phase = Phase::unlocked; });
    co_return;
  }
  const bool enabled = vaultState.biometricUnlockEnabled;
  // The recheck is asked only when biometrics are enabled. Enabled and due gives offered = false:
  // the phase becomes locked, without a biometric button but with the recheck notice.
  const bool due = enabled && services_.recheck->passwordRequired(services_.now());
  const bool offered = enabled && !due;
  update([&](State& s) {
    s.recheckDue = due;
    s.biometrics = offered;
    if (!offered) s.phase = Phase::locked;
  });
  if (!offered) co_return;
  // The prompt comes up without a tap; the password form shows only when it did not unlock.
  co_await attemptBiometrics();
  // A cancelled prompt leaves the phase at checking; this opens the password form and keeps the
  // biometric button.
  if (self && state_.phase == Phase::checking) update([](State& s) { s.phase = Phase::locked; });
}

nb_kit::Task<void> AutoFillGate::attemptBiometrics() {
  const QPointer<AutoFillGate> self(this);
  const auto vault = vault_;
  const auto unlocked = co_await vault->unlockWithBiometrics(reason_);
  if (!self) co_return;
  // Cancelling matches neither branch and changes nothing. Another error takes the button away and
  // shows its text.
  if (unlocked) {
    update([](State& s) { s.phase = Phase::unlocked; });
  } else if (!unlocked.error().is(K::cancelled)) {
    update([&](State& s) {
      s.phase = Phase::locked;
      s.biometrics = false;
      s.message = unlocked.error().errorDescription();
    });
  }
}

nb_kit::Task<void> AutoFillGate::submitPassword() {
  // A second unlock while one runs would race it.
  if (state_.busy) co_return;
  // Loaded before busy is set, so the early return below cannot leave the gate busy.
  auto secretKey = services_.secretKeys->load();
  if (!secretKey) {
    update([](State& s) { s.message = "Unlock once in the Nimbrale app on this device first."; });
    co_return;
  }
  update([](State& s) { s.busy = true; });
  const QPointer<AutoFillGate> self(this);
  const auto vault = vault_;
  // Copied because the unlock is recorded before the test of self, thus also when the gate is
  // gone.
  const auto recheck = services_.recheck;
  const auto now = services_.now;
  const auto unlocked = co_await vault->unlock(state_.password, std::move(*secretKey));
  if (unlocked) recheck->recordPasswordUnlock(now());
  if (!self) co_return;
  update([&](State& s) {
    if (unlocked) {
      s.phase = Phase::unlocked;
    } else {
      s.message = unlocked.error().errorDescription();
    }
    s.busy = false;
    // Cleared after success and failure alike; a new attempt needs the password typed again.
    s.password = {};
  });
}

void AutoFillGate::setPassword(nb_kit::SecretString password) {
  update([&](State& s) { s.password = std::move(password); });
}

void AutoFillGate::cancel() {
  if (onCancel_) onCancel_();
}

GateDescription describe(const AutoFillGate::State& state, int recheckDays,
                         std::string_view biometryName) {
  using Phase = AutoFillGate::Phase;
  GateDescription d;
  d.body = state.phase;
  if (state.phase == Phase::noAccount) {
    d.panel = EmptyPanel{"Open Nimbrale first", "lock.shield",
                         "Create or unlock your vault in the Nimbrale app, then try AutoFill "
                         "again."};
  }
  if (state.phase != Phase::locked) return d;
  d.fieldTitle = "Master password";
  d.unlockTitle = "Unlock";
  d.unlockEnabled = !state.password.empty() && !state.busy;
  if (state.biometrics) d.biometricTitle = "Unlock with " + std::string(biometryName);
  if (state.message) {
    d.footer = GateDescription::Footer{*state.message, true};
  } else if (state.recheckDue) {
    // The name begins a sentence here.
    std::string name(biometryName);
    // An empty name has no first letter to change. The cast to unsigned char is needed because
    // toupper is undefined for negative values.
    if (!name.empty())
      name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    d.footer = GateDescription::Footer{"For your security, enter your master password every " +
                                           std::to_string(recheckDays) + " days. " + name +
                                           " works again right after.",
                                       false};
  }
  return d;
}

}  // namespace nb_autofill
