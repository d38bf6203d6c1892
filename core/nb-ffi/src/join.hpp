// The two kinds of pending join a core's slot can hold, and how the joining side takes in one
// poll reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "nb_crypto/pairing.hpp"
#include "nb_ffi/account_records.hpp"
#include "nb_proto/records.hpp"
#include "nb_sync/setup_code.hpp"
#include "state.hpp"

namespace nb_ffi {

// This device joins an account: it showed the link and polls the rendezvous.
struct Joining final : PendingJoin {
  Joining(std::string rendezvous_id, SecretString read_token, nb_crypto::PairingKeypair keys,
          nb_base::SecretArray<32> secret);

  std::uint64_t serial;  // tells this join from a later one
  std::string rendezvous_id;
  SecretString read_token;
  std::optional<Bytes> approver_key;  // the approving device's pairing key, once it said hello
  nb_crypto::PairingKeypair keys;
  nb_base::SecretArray<32> secret;  // the join secret of the link, never sent
};

// This device approves another one that showed its link.
struct Approving final : PendingJoin {
  Approving(nb_sync::onboarding::JoinQr link_, nb_proto::DeviceEnroll device_,
            nb_crypto::PairingKeypair keys_)
      : link(std::move(link_)), device(std::move(device_)), keys(std::move(keys_)) {}

  nb_sync::onboarding::JoinQr link;
  nb_proto::DeviceEnroll device;  // the joining device, as the server relayed it
  nb_crypto::PairingKeypair keys;
};

// One poll reply applied to the join: records the approving device's key, gives the code and,
// once sealed, the opened setup. `ended` tells whether the join is over (the slot must empty),
// also on failure.
CoreResult<JoinProgress> take_reply(Joining& join, const nb_proto::JoinPoll& reply, bool& ended);

}  // namespace nb_ffi
