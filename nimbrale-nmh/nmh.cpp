/*
 * Judges command-line arguments and already received bytes, with no I/O of its own.
 * origin_from_args picks the caller, hello_message wraps it in the introduction, and hello_reply
 * judges what came back through hello_accepted, which streams the JSON through a small state
 * machine. app_reply does the same for later frames, where the content is not inspected. Read
 * errors, closed connections and refused answers leave as Error values.
 */
#include "nmh.hpp"

#include <nlohmann/json.hpp>
#include <system_error>

namespace nmh {
namespace {

// Watches a parse for the top-level member "t" without building the document, so the memory of
// the check stays one bit per nesting level whatever the reply holds.
class HelloCheck final {
 public:
  using json = nlohmann::json;

  // The exact count refuses duplicates: {"t":"ok","t":"ok"} ends with t_members_ at 2.
  bool accepted() const { return object_ && t_members_ == 1 && t_is_ok_; }

  bool null() { return value(false); }
  bool boolean(bool) { return value(false); }
  bool number_integer(json::number_integer_t) { return value(false); }
  bool number_unsigned(json::number_unsigned_t) { return value(false); }
  bool number_float(json::number_float_t, const json::string_t&) { return value(false); }
  bool string(json::string_t& s) { return value(s == "ok"); }
  bool binary(json::binary_t&) { return value(false); }
  bool start_object(std::size_t) {
    if (depth_ == 0) object_ = true;
    // Runs before the depth grows, so that an object given as the value of "t" is counted at depth
    // 1 as a "t" that is not ok.
    value(false);
    ++depth_;
    return true;
  }
  bool end_object() { return --depth_, true; }
  bool start_array(std::size_t) {
    value(false);
    ++depth_;
    return true;
  }
  bool end_array() { return --depth_, true; }
  bool key(json::string_t& k) {
    // Deeper keys leave the flag alone: in {"x":{"t":"ok"}} the inner key arrives at depth 2 and
    // is ignored.
    if (depth_ == 1) key_is_t_ = k == "t";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    failed_ = true;
    return false;
  }
  bool failed() const { return failed_; }

 private:
  // A value begins at the current depth; only a member of the outermost object counts.
  bool value(bool is_ok) {
    if (depth_ == 1 && key_is_t_) {
      ++t_members_;
      t_is_ok_ = is_ok;
      key_is_t_ = false;
    }
    return true;
  }

  std::size_t depth_ = 0;
  bool object_ = false;
  bool key_is_t_ = false;
  int t_members_ = 0;
  bool t_is_ok_ = false;
  bool failed_ = false;
};

}  // namespace

Error os_error(int errnum) {
  return {"os error",
          std::system_category().message(errnum) + " (os error " + std::to_string(errnum) + ")"};
}

std::string origin_from_args(std::span<const char* const> args) {
  constexpr std::string_view chromium = "chrome-extension://";
  if (!args.empty() && std::string_view(args[0]).starts_with(chromium)) return args[0];
  if (args.size() >= 2) {
    const std::string_view second = args[1];
    // A leading "--" marks a browser switch such as --parent-window=0, not an add-on id.
    if (!second.empty() && !second.starts_with("--")) return std::string(second);
  }
  return {};
}

std::string hello_message(std::string_view origin) {
  const nlohmann::json caller = std::string(origin);
  // The default error handler would throw on bytes that are not UTF-8. The keys are written by
  // hand, already in sorted order.
  return R"({"caller":)" + caller.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         R"(,"t":"nmh_hello"})";
}

bool hello_accepted(std::span<const std::uint8_t> payload) {
  HelloCheck check;
  try {
    // The final true is strict mode: text after the value, as in {"t":"ok"} x, fails the parse.
    const bool parsed = nlohmann::json::sax_parse(payload.begin(), payload.end(), &check,
                                                  nlohmann::json::input_format_t::json, true);
    return parsed && !check.failed() && check.accepted();
  } catch (const std::exception&) {
    return false;  // the reader's own faults refuse the answer like bad JSON
  }
}

std::expected<std::vector<std::uint8_t>, Error> app_reply(Frame frame) {
  if (!frame) return std::unexpected(std::move(frame.error()));
  // The outer layer holds a read error, the inner one is empty when the stream ended before a
  // whole length.
  if (!*frame) return std::unexpected(Error{"connection aborted", "app closed the connection"});
  return std::move(**frame);
}

std::expected<void, Error> hello_reply(const Frame& frame) {
  if (!frame) return std::unexpected(frame.error());
  if (!*frame || !hello_accepted(**frame))
    return std::unexpected(Error{"invalid data", "unexpected hello reply"});
  return {};
}

}  // namespace nmh
