// The server's answers as the core interface hands them out.
#pragma once

#include "nb_ffi/account_records.hpp"
#include "nb_proto/records.hpp"

namespace nb_ffi {

// Both enumerations list the platforms in the same order.
PlatformDto platform_dto(nb_proto::Platform platform);
DeviceDto device_dto(const nb_proto::DeviceInfo& info);
ServerInfoDto server_info_dto(const nb_proto::ServerInfo& info);
AccountDetails account_details_of(const nb_proto::AccountInfo& info);

}  // namespace nb_ffi
