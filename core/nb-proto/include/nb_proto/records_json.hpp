// JSON forms of the protocol records. Read a response body with
// nb_base::json::read<T>(text) (lists: read<std::vector<T>>), write a request body with
// nb_base::json::to_string(record), or to_secret_string when it carries a token.
#pragma once

#include <array>
#include <string_view>

#include "nb_base/json.hpp"
#include "nb_proto/envelope.hpp"
#include "nb_proto/kdf_params.hpp"
#include "nb_proto/records.hpp"

// The words stand in the order of the enumerators: Android has the value 2 and words[2] is
// "android". Nothing else here ties a word to its enumerator, so reorder or extend both together.
template <>
struct nb_base::json::Words<nb_proto::Platform> {
  // The stated size must grow with the list. Too many words fail to compile, but too few leave
  // empty words at the end without any error.
  static constexpr std::array<std::string_view, 5> words = {"ios", "macos", "android", "windows",
                                                            "linux"};
  static constexpr bool object_form = true;
};
template <>
struct nb_base::json::Words<nb_proto::JoinState> {
  static constexpr std::array<std::string_view, 3> words = {"waiting", "hello", "sealed"};
  static constexpr bool object_form = true;
};
template <>
struct nb_base::json::Words<nb_proto::LoginStatus> {
  static constexpr std::array<std::string_view, 2> words = {"ok", "pending_approval"};
  static constexpr bool object_form = true;
};
// ServerInfo holds this enum as an optional, so having no value is kept apart from both words.
template <>
struct nb_base::json::Words<nb_proto::Registration> {
  static constexpr std::array<std::string_view, 2> words = {"invite", "open"};
  static constexpr bool object_form = true;
};

// Each record's field table is in records_json.cpp; the name is the one its error texts use.
#define NB_PROTO_RECORD(T)                       \
  template <>                                    \
  struct nb_base::json::Record<nb_proto::T> {    \
    static constexpr std::string_view name = #T; \
    static void fields(Fields<nb_proto::T>& f);  \
  };

// The argument must be the bare type name, because the macro puts nb_proto:: before it and also
// turns it into the name text. Each line only declares fields(), so a record added here without a
// definition fails at link time once it is used. Envelope, KdfParams and LocalUnlockRecord have
// their specialisations in their own headers, and listing one here as well would define it twice.
// Code that reads or writes these records must include this header first, so that the
// specialisations are seen before their first use.
NB_PROTO_RECORD(ItemRecord)
NB_PROTO_RECORD(Changes)
NB_PROTO_RECORD(DeviceInfo)
NB_PROTO_RECORD(TicketCreated)
NB_PROTO_RECORD(InviteCreated)
NB_PROTO_RECORD(JoinCreated)
NB_PROTO_RECORD(JoinPoll)
NB_PROTO_RECORD(DeviceEnroll)
NB_PROTO_RECORD(JoinHelloResponse)
NB_PROTO_RECORD(ApiError)
NB_PROTO_RECORD(ServerInfo)
NB_PROTO_RECORD(RegistrationStartResponse)
NB_PROTO_RECORD(PreloginResponse)
NB_PROTO_RECORD(LoginStartResponse)
NB_PROTO_RECORD(LoginFinishResponse)
NB_PROTO_RECORD(AccountInfo)
NB_PROTO_RECORD(Vault)
NB_PROTO_RECORD(Manifest)
NB_PROTO_RECORD(SetupStartRequest)
NB_PROTO_RECORD(SetupFinishRequest)
NB_PROTO_RECORD(LoginStartRequest)
NB_PROTO_RECORD(LoginFinishRequest)
NB_PROTO_RECORD(JoinStartRequest)
NB_PROTO_RECORD(JoinHelloRequest)
NB_PROTO_RECORD(JoinBundleRequest)
NB_PROTO_RECORD(TicketCreateRequest)
NB_PROTO_RECORD(InviteCreateRequest)
NB_PROTO_RECORD(EmailChangeRequest)
NB_PROTO_RECORD(ItemPutRequest)

#undef NB_PROTO_RECORD
