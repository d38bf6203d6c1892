/*
 * Turns the server's protocol records into the interface's plain types by copying fields, reducing
 * optional values to flags and ids to text.
 */
#include "answers.hpp"

#include "core_impl.hpp"

namespace nb_ffi {

PlatformDto platform_dto(nb_proto::Platform platform) {
  // The interface's values start one higher, so 0 becomes 1. Reordering either enumeration would
  // silently mislabel devices.
  return static_cast<PlatformDto>(static_cast<int>(platform) + 1);
}

DeviceDto device_dto(const nb_proto::DeviceInfo& info) {
  return DeviceDto{info.device_id.to_string(),
                   info.name,
                   platform_dto(info.platform),
                   info.approved,
                   info.revoked_at.has_value(),
                   info.current,
                   info.created_at,
                   device_key_fingerprint(info.p256_pk)};
}

ServerInfoDto server_info_dto(const nb_proto::ServerInfo& info) {
  // A missing registration value gives false for both flags; a present one other than Open gives
  // true, then false.
  return ServerInfoDto{info.version,
                       info.api,
                       info.setup_open,
                       info.min_client,
                       info.registration.has_value(),
                       info.registration == nb_proto::Registration::Open};
}

AccountDetails account_details_of(const nb_proto::AccountInfo& info) {
  return AccountDetails{info.email, info.is_admin};
}

}  // namespace nb_ffi
