// A setup code with a fresh enrolment ticket, for a device to be added.
#include "operations.hpp"

namespace nb_ffi::ops {

Task<AddDevicePayload> add_device_payload(Core core) {
  auto client = core->api();
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto ticket = co_await step((*client)->create_ticket(std::nullopt));
  if (!ticket) co_return std::unexpected(removed_or(*core, ticket.error()));
  auto payload = core->setup_payload(ticket->ticket);
  if (!payload) co_return std::unexpected(std::move(payload.error()));
  auto code = payload->encode();
  if (!code) co_return std::unexpected(CoreError::from(code.error()));
  co_return AddDevicePayload{std::move(*code), ticket->ticket_id.to_string(), ticket->expires_at};
}

}  // namespace nb_ffi::ops
