// The benchmarks' vault: `count` logins "Site <i>" (with 1 KiB notes unless asked without), as a
// CSV import for the core and as a KeePass XML file for KeePassXC.
#pragma once

#include <string>

#include "nb_base/secret.hpp"

namespace nb_bench {

// The phrase has 27 characters, so 38 repeats give 1026 and the resize cuts the last two, leaving
// exactly 1024.
inline std::string kibNote() {
  std::string note;
  while (note.size() < 1024)
    note += "lorem ipsum dolor sit amet ";
  note.resize(1024);
  return note;
}

inline nb_base::SecretBytes loginsCsv(int count, bool withNotes = true) {
  const std::string note = withNotes ? kibNote() : std::string();
  nb_base::SecretString csv("title,username,password,url,notes\n");
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    csv.append("Site " + n + ",user" + n + ",pw-" + n + ",https://www.site" + n +
               ".example/login,\"" + note + "\"\n");
  }
  return nb_base::SecretBytes(csv.bytes().begin(), csv.bytes().end());
}

// 16 bytes of `i` in base64, a distinct UUID for each entry.
inline std::string keepassUuid(unsigned i) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  unsigned char b[16] = {0x5a, 0x17};
  // Puts i in the last four bytes, highest first, so different values give different identifiers.
  for (int k = 0; k < 4; ++k)
    b[12 + k] = static_cast<unsigned char>(i >> (24 - 8 * k));
  std::string out;
  // Fifteen bytes go in threes to 20 digits. The sixteenth gives two more and the padding makes 24
  // characters; for i = 1 the end is "AQ==".
  for (int k = 0; k < 15; k += 3) {
    const unsigned v = (b[k] << 16) | (b[k + 1] << 8) | b[k + 2];
    for (int s = 18; s >= 0; s -= 6)
      out += kDigits[(v >> s) & 63];
  }
  out += kDigits[b[15] >> 2];
  out += kDigits[(b[15] & 3) << 4];
  return out + "==";
}

// Uses the same values as loginsCsv with notes, so both programs get equal logins. The root group
// takes the UUID of 0xffffffff, which no entry index of an int reaches.
inline std::string loginsKeePassXml(int count) {
  const std::string note = kibNote();
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><KeePassFile><Meta><Generator>bench</Generator>"
      "</Meta><Root><Group><UUID>" +
      keepassUuid(0xffffffffu) + "</UUID><Name>Root</Name>";
  // Values go in unescaped, so they must not contain "<" or "&".
  const auto field = [&](const char* key, const std::string& value) {
    xml += std::string("<String><Key>") + key + "</Key><Value>" + value + "</Value></String>";
  };
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    xml += "<Entry><UUID>" + keepassUuid(static_cast<unsigned>(i)) + "</UUID>";
    field("Title", "Site " + n);
    field("UserName", "user" + n);
    field("Password", "pw-" + n);
    field("URL", "https://www.site" + n + ".example/login");
    field("Notes", note);
    xml += "</Entry>";
  }
  return xml + "</Group></Root></KeePassFile>";
}

}  // namespace nb_bench
