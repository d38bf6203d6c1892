// One request to a helper program that reads one message and answers one line (the stand-ins):
// the program started as a child on the given environment, the input written and closed, and
// all it answered once it ended.
#pragma once

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "host_process.hpp"

namespace nb_test {

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;

  // The answer line as a JSON object (empty when it is none).
  QJsonObject answer() const {
    return QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
  }
  // What is wrong with the run as every request must end: not exactly one line on standard
  // output, or one of `secrets` in the log.
  std::optional<std::string> fault(std::initializer_list<std::string_view> secrets) const {
    if (std::count(out.begin(), out.end(), '\n') != 1) return "not one answer line: " + out;
    for (const auto secret : secrets) {
      if (err.find(secret) != std::string::npos) return "the log tells a secret: " + err;
    }
    return std::nullopt;
  }
  // The first line of standard error that none of `own` begins: a warning of some library the
  // program let through, which a caller reading its log would take for the program's.
  std::optional<std::string> foreignLine(std::initializer_list<std::string_view> own) const {
    for (std::size_t at = 0; at < err.size();) {
      const std::size_t end = std::min(err.find('\n', at), err.size());
      const std::string_view line = std::string_view(err).substr(at, end - at);
      if (std::none_of(own.begin(), own.end(), [&](auto o) { return line.starts_with(o); }))
        return std::string(line);
      at = end + 1;
    }
    return std::nullopt;
  }
};

inline ProgramRun runProgram(const std::filesystem::path& program, std::string_view input,
                             std::vector<std::string> env) {
  HostOptions options;
  options.program = program;
  options.env = std::move(env);
  HostProcess process(options);
  process.write(input);
  process.close_stdin();
  ProgramRun r;
  r.out = process.rest_of_stdout();
  r.status = process.wait();
  r.err = process.stderr_text();
  return r;
}

}  // namespace nb_test
