// The account's devices: the list, approval and revocation.
#include "answers.hpp"
#include "operations.hpp"

namespace nb_ffi::ops {
namespace {

using Api = nb_sync::client::ApiClient;

// Replaces the parser's own error with one message that suits device and ticket ids alike.
CoreResult<nb_base::Uuid> parse_id(std::string_view text) {
  auto id = nb_base::Uuid::parse(text);
  if (!id) return std::unexpected(CoreError::invalid("id must be a UUID"));
  return *id;
}

}  // namespace

Task<std::vector<DeviceDto>> list_devices(Core core) {
  auto client = core->api();
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto devices = co_await step((*client)->devices());
  // Errors from the request pass through removed_or, while a failure to get the client is returned
  // as it is.
  if (!devices) co_return std::unexpected(removed_or(*core, devices.error()));
  std::vector<DeviceDto> out;
  out.reserve(devices->size());
  for (const auto& device : *devices)
    out.push_back(device_dto(device));
  co_return out;
}

// One signed request about one id, which is checked once the client is there.
template <class Send>
Task<void> about_id(Core core, std::string id_text, Send send) {
  // Without a client, the caller gets that error even if the id is malformed too. The id text and
  // `send` are taken by value, so the coroutine owns them while it is suspended.
  auto client = core->api();
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto id = parse_id(id_text);
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto sent = co_await step(send(**client, *id));
  if (!sent) co_return std::unexpected(removed_or(*core, sent.error()));
  co_return CoreResult<void>{};
}

// Not a coroutine itself: it hands its arguments to about_id and returns that task. The lambda
// captures nothing, so it refers to nothing that ends with this call.
Task<void> approve_device(Core core, std::string device_id) {
  return about_id(std::move(core), std::move(device_id),
                  [](Api& api, const nb_base::Uuid& id) { return api.approve_device(id); });
}

Task<void> revoke_device(Core core, std::string device_id) {
  return about_id(std::move(core), std::move(device_id),
                  [](Api& api, const nb_base::Uuid& id) { return api.revoke_device(id); });
}

// Takes a ticket's id, not a device's; add_device_payload returns it along with the setup code.
Task<void> revoke_enrollment_ticket(Core core, std::string ticket_id) {
  return about_id(std::move(core), std::move(ticket_id),
                  [](Api& api, const nb_base::Uuid& id) { return api.revoke_ticket(id); });
}

}  // namespace nb_ffi::ops
