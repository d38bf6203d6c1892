// User defaults: typed values under dotted keys ("autoLock.idleSeconds"), shared by the processes
// of one user. Nothing is cached: every read sees what another process wrote last.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "nb_kit/model.hpp"

namespace nb_kit {

class Defaults {
 public:
  using Value =
      std::variant<bool, std::int64_t, double, std::string, std::vector<std::string>, Date, Bytes>;

  virtual ~Defaults() = default;
  // The stored value, of whatever type it has.
  virtual std::optional<Value> object(std::string_view key) const = 0;
  // False when the value could not be stored.
  virtual bool set(std::string_view key, Value value) = 0;
  virtual bool remove(std::string_view key) = 0;

  // The value when it has that type; nothing when it is absent or of another type.
  std::optional<bool> boolean(std::string_view key) const { return as<bool>(key); }
  std::optional<std::int64_t> integer(std::string_view key) const { return as<std::int64_t>(key); }
  std::optional<double> number(std::string_view key) const { return as<double>(key); }
  std::optional<std::string> string(std::string_view key) const { return as<std::string>(key); }
  std::optional<std::vector<std::string>> stringList(std::string_view key) const {
    return as<std::vector<std::string>>(key);
  }
  std::optional<Date> date(std::string_view key) const { return as<Date>(key); }
  std::optional<Bytes> data(std::string_view key) const { return as<Bytes>(key); }

 private:
  template <class T>
  std::optional<T> as(std::string_view key) const {
    auto value = object(key);
    if (!value || !std::holds_alternative<T>(*value)) return std::nullopt;
    return std::get<T>(std::move(*value));
  }
};

using DefaultsMap = std::map<std::string, Defaults::Value, std::less<>>;

// The file form: one JSON object whose members are the keys, each value an object of one member
// naming its type: {"autoLock.idleSeconds":{"int":600},"biometric.wanted":{"bool":true}}. The
// types are "bool", "int", "double", "string", "strings", "date" (seconds since 1970, kept to the
// microsecond) and "data" (base64). A member of any other shape is left out; a text that is no
// such object reads as no values.
DefaultsMap parseDefaults(std::string_view text);
std::string writeDefaults(const DefaultsMap& values);

// Defaults kept in one file, written whole, owner-only, by replacing it. A write holds a lock on
// "<file>.lock", so that two processes changing different keys lose neither change. A file that
// cannot be read (another user's, a symbolic link) reads as empty and is not written.
class FileDefaults final : public Defaults {
 public:
  explicit FileDefaults(std::filesystem::path file) : file_(std::move(file)) {}

  std::optional<Value> object(std::string_view key) const override;
  bool set(std::string_view key, Value value) override;
  bool remove(std::string_view key) override;

  const std::filesystem::path& file() const { return file_; }
  // Files larger than this read as empty.
  static constexpr std::size_t kMaxFileSize = 1 << 20;

 private:
  // Nothing when the file is there but cannot be read.
  std::optional<DefaultsMap> read() const;
  bool change(std::string_view key, std::optional<Value> value);
  std::filesystem::path file_;
};

// Defaults in memory, for tests and previews.
class MemoryDefaults final : public Defaults {
 public:
  std::optional<Value> object(std::string_view key) const override;
  bool set(std::string_view key, Value value) override;
  bool remove(std::string_view key) override;

 private:
  mutable std::mutex mutex_;
  DefaultsMap values_;
};

}  // namespace nb_kit
