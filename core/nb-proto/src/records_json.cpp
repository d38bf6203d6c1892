// The field tables of the protocol records: member names, order, encodings and what reading
// does with an absent member, each stated once.
#include "nb_proto/records_json.hpp"

namespace json = nb_base::json;
using json::base64url;
using json::Emit;
using json::Fields;
using json::Presence;
using json::Record;
using namespace nb_proto;

// The order of the lines is both the written order and the position in the array form, so moving
// one changes the format. An item without envelopes has wrapped_item_key and payload written as
// null, and in an object they may be null or absent. They are not marked defaulted, so the array
// form must still hold all seven elements: one cut after deleted is refused with "invalid length
// 3".
void Record<ItemRecord>::fields(Fields<ItemRecord>& f) {
  f.field("item_id", &ItemRecord::item_id);
  f.field("revision", &ItemRecord::revision);
  f.field("deleted", &ItemRecord::deleted);
  f.field("wrapped_item_key", &ItemRecord::wrapped_item_key);
  f.field("payload", &ItemRecord::payload);
  f.field("updated_by", &ItemRecord::updated_by);
  f.field("updated_at", &ItemRecord::updated_at);
}

// Each element of items is read through the ItemRecord table above, so one bad item fails the
// whole read and its own message is the one reported.
void Record<Changes>::fields(Fields<Changes>& f) {
  f.field("items", &Changes::items);
  f.field("head_revision", &Changes::head_revision);
  f.field("more", &Changes::more);
}

// revoked_at is optional: none is written as null, not left out. p256_pk holds raw bytes and
// travels as unpadded base64url text, so the bytes fb ff become "-_8".
void Record<DeviceInfo>::fields(Fields<DeviceInfo>& f) {
  f.field("device_id", &DeviceInfo::device_id);
  f.field("name", &DeviceInfo::name);
  f.field("platform", &DeviceInfo::platform);
  f.field("p256_pk", &DeviceInfo::p256_pk, base64url);
  f.field("approved", &DeviceInfo::approved);
  f.field("revoked_at", &DeviceInfo::revoked_at);
  f.field("created_at", &DeviceInfo::created_at);
  f.field("current", &DeviceInfo::current);
}

// expires_at is a signed integer here, as in the invite and join records; the one in
// LoginFinishResponse is text.
void Record<TicketCreated>::fields(Fields<TicketCreated>& f) {
  f.field("ticket_id", &TicketCreated::ticket_id);
  f.field("ticket", &TicketCreated::ticket);
  f.field("expires_at", &TicketCreated::expires_at);
}

void Record<InviteCreated>::fields(Fields<InviteCreated>& f) {
  f.field("invite_id", &InviteCreated::invite_id);
  f.field("code", &InviteCreated::code);
  f.field("expires_at", &InviteCreated::expires_at);
}

void Record<JoinCreated>::fields(Fields<JoinCreated>& f) {
  f.field("rendezvous_id", &JoinCreated::rendezvous_id);
  f.field("read_token", &JoinCreated::read_token);
  f.field("expires_at", &JoinCreated::expires_at);
}

// sender_pub and bundle are defaulted, so a poll with just state and expires_at reads. In the
// array form expires_at keeps the fourth place: reading ["hello"] passes over both defaulted
// members and stops at index 3, which gives "invalid length 3".
void Record<JoinPoll>::fields(Fields<JoinPoll>& f) {
  f.field("state", &JoinPoll::state);
  f.field("sender_pub", &JoinPoll::sender_pub, base64url, Presence::defaulted);
  f.field("bundle", &JoinPoll::bundle, Presence::defaulted);
  f.field("expires_at", &JoinPoll::expires_at);
}

void Record<DeviceEnroll>::fields(Fields<DeviceEnroll>& f) {
  f.field("device_id", &DeviceEnroll::device_id);
  f.field("name", &DeviceEnroll::name);
  f.field("platform", &DeviceEnroll::platform);
  f.field("p256_pk", &DeviceEnroll::p256_pk, base64url);
}

void Record<JoinHelloResponse>::fields(Fields<JoinHelloResponse>& f) {
  f.field("device", &JoinHelloResponse::device);
  f.field("expires_at", &JoinHelloResponse::expires_at);
}

void Record<ApiError>::fields(Fields<ApiError>& f) {
  f.field("code", &ApiError::code);
  f.field("message", &ApiError::message);
}

// registration is last and defaulted, so an object without it and an array of five elements both
// read, with none as its value. A member added after it has to be defaulted too, or those shorter
// arrays would be refused.
void Record<ServerInfo>::fields(Fields<ServerInfo>& f) {
  f.field("version", &ServerInfo::version);
  f.field("api", &ServerInfo::api);
  f.field("single_tenant", &ServerInfo::single_tenant);
  f.field("setup_open", &ServerInfo::setup_open);
  f.field("min_client", &ServerInfo::min_client);
  f.field("registration", &ServerInfo::registration, Presence::defaulted);
}

void Record<RegistrationStartResponse>::fields(Fields<RegistrationStartResponse>& f) {
  f.field("registration_response", &RegistrationStartResponse::registration_response, base64url);
}

void Record<PreloginResponse>::fields(Fields<PreloginResponse>& f) {
  f.field("account_id", &PreloginResponse::account_id);
  f.field("kdf", &PreloginResponse::kdf);
}

void Record<LoginStartResponse>::fields(Fields<LoginStartResponse>& f) {
  f.field("login_id", &LoginStartResponse::login_id);
  f.field("ke2", &LoginStartResponse::ke2, base64url);
  f.field("kdf", &LoginStartResponse::kdf);
}

// An object with status alone reads, leaving session and expires_at none, as for a login pending
// approval. The array form has no such shortcut and needs all three elements.
void Record<LoginFinishResponse>::fields(Fields<LoginFinishResponse>& f) {
  f.field("status", &LoginFinishResponse::status);
  f.field("session", &LoginFinishResponse::session);
  f.field("expires_at", &LoginFinishResponse::expires_at);
}

// The two defaulted members come last, so an object without them or an array of five elements
// reads, giving no email and is_admin false. An array of four lacks wrapped_keyset and is refused.
void Record<AccountInfo>::fields(Fields<AccountInfo>& f) {
  f.field("account_id", &AccountInfo::account_id);
  f.field("kdf", &AccountInfo::kdf);
  f.field("enc_pk", &AccountInfo::enc_pk, base64url);
  f.field("sig_pk", &AccountInfo::sig_pk, base64url);
  f.field("wrapped_keyset", &AccountInfo::wrapped_keyset);
  f.field("email", &AccountInfo::email, Presence::defaulted);
  f.field("is_admin", &AccountInfo::is_admin, Presence::defaulted);
}

void Record<Vault>::fields(Fields<Vault>& f) {
  f.field("vault_id", &Vault::vault_id);
  f.field("head_revision", &Vault::head_revision);
  f.field("sealed_key", &Vault::sealed_key);
  f.field("meta", &Vault::meta);
}

void Record<Manifest>::fields(Fields<Manifest>& f) {
  f.field("version", &Manifest::version);
  f.field("body", &Manifest::body, base64url);
  f.field("signature", &Manifest::signature, base64url);
}

void Record<SetupStartRequest>::fields(Fields<SetupStartRequest>& f) {
  f.field("setup_token", &SetupStartRequest::setup_token);
  f.field("email", &SetupStartRequest::email);  // null when none
  f.field("account_id", &SetupStartRequest::account_id);
  f.field("registration_request", &SetupStartRequest::registration_request, base64url);
}

// kdf, wrapped_keyset and device are nested records written by their own tables, so a change to
// one of those tables changes this request as well.
void Record<SetupFinishRequest>::fields(Fields<SetupFinishRequest>& f) {
  f.field("setup_token", &SetupFinishRequest::setup_token);
  f.field("email", &SetupFinishRequest::email);  // null when none
  f.field("account_id", &SetupFinishRequest::account_id);
  f.field("kdf", &SetupFinishRequest::kdf);
  f.field("opaque_registration_upload", &SetupFinishRequest::opaque_registration_upload, base64url);
  f.field("enc_pk", &SetupFinishRequest::enc_pk, base64url);
  f.field("sig_pk", &SetupFinishRequest::sig_pk, base64url);
  f.field("wrapped_keyset", &SetupFinishRequest::wrapped_keyset);
  f.field("device", &SetupFinishRequest::device);
}

void Record<LoginStartRequest>::fields(Fields<LoginStartRequest>& f) {
  f.field("account_id", &LoginStartRequest::account_id);
  f.field("ke1", &LoginStartRequest::ke1, base64url);
  f.field("device", &LoginStartRequest::device);
}

void Record<LoginFinishRequest>::fields(Fields<LoginFinishRequest>& f) {
  f.field("login_id", &LoginFinishRequest::login_id);
  f.field("ke3", &LoginFinishRequest::ke3, base64url);
  // A none totp or ticket leaves no member behind, in contrast to the null email of the setup
  // requests. With neither set the text is just login_id and ke3, and each of the two is decided
  // on its own.
  f.field("totp", &LoginFinishRequest::totp, Emit::unless_none);
  f.field("ticket", &LoginFinishRequest::ticket, Emit::unless_none);
}

void Record<JoinStartRequest>::fields(Fields<JoinStartRequest>& f) {
  f.field("device", &JoinStartRequest::device);
}

void Record<JoinHelloRequest>::fields(Fields<JoinHelloRequest>& f) {
  f.field("sender_pub", &JoinHelloRequest::sender_pub, base64url);
}

void Record<JoinBundleRequest>::fields(Fields<JoinBundleRequest>& f) {
  f.field("bundle", &JoinBundleRequest::bundle);
}

// The single member is left out when none, so a request without a device key is the empty object
// {}.
void Record<TicketCreateRequest>::fields(Fields<TicketCreateRequest>& f) {
  f.field("device_key_sha256", &TicketCreateRequest::device_key_sha256, base64url,
          Emit::unless_none);
}

// Both members are independent: days 7 without an email gives {"days":7}, and neither gives {}.
void Record<InviteCreateRequest>::fields(Fields<InviteCreateRequest>& f) {
  f.field("email", &InviteCreateRequest::email, Emit::unless_none);
  f.field("days", &InviteCreateRequest::days, Emit::unless_none);
}

void Record<EmailChangeRequest>::fields(Fields<EmailChangeRequest>& f) {
  f.field("email", &EmailChangeRequest::email);
}

// Both envelopes use the member names of ItemRecord, but the request holds nothing else of that
// record, such as its revision.
void Record<ItemPutRequest>::fields(Fields<ItemPutRequest>& f) {
  f.field("wrapped_item_key", &ItemPutRequest::wrapped_item_key);
  f.field("payload", &ItemPutRequest::payload);
}
