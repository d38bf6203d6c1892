// The Emergency Kit: the one-page recovery sheet with the Secret Key, the server's address, the
// setup code as text and QR code, and a line for the master password written by hand.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <QByteArray>

#include "nb_base/secret.hpp"
#include "nb_kit_platform/clock.hpp"

namespace nb_kit_platform {

class EmergencyKitDraggedFile;

struct EmergencyKit {
  nb_base::SecretString secretKey;  // printed as given
  std::string serverURL;            // empty when no server is configured
  std::optional<nb_base::SecretString> setupPayload;
  WallTime createdAt;

  static constexpr std::string_view fileName = "Nimbrale Emergency Kit.pdf";

  // The sheet as a one-page US Letter PDF (612 × 792 points); empty when it could not be drawn.
  // Main thread only.
  QByteArray pdfData() const;

  // The PDF as a file to drag out of the application: fileName in a new directory of its own
  // (mode 0700) under $XDG_RUNTIME_DIR, removed with the returned object.
  std::expected<EmergencyKitDraggedFile, std::string> dragCopy() const;

  friend bool operator==(const EmergencyKit&, const EmergencyKit&) = default;
};

// The PDF as a document to open and save.
struct EmergencyKitDocument {
  QByteArray data;

  // The file's contents; empty data when it cannot be read.
  static EmergencyKitDocument read(const std::filesystem::path& path);
  // Writes the PDF readable by its owner only (0600), replacing the file at once. Empty data is
  // refused and nothing is written: an empty file would pass for the kit.
  std::expected<void, std::string> write(const std::filesystem::path& path) const;
};

class EmergencyKitDraggedFile {
 public:
  EmergencyKitDraggedFile(EmergencyKitDraggedFile&& other) noexcept;
  EmergencyKitDraggedFile& operator=(EmergencyKitDraggedFile&&) = delete;
  ~EmergencyKitDraggedFile();
  const std::filesystem::path& path() const { return file_; }

 private:
  friend struct EmergencyKit;
  EmergencyKitDraggedFile(std::filesystem::path dir, std::filesystem::path file)
      : dir_(std::move(dir)), file_(std::move(file)) {}
  std::filesystem::path dir_;
  std::filesystem::path file_;
};

}  // namespace nb_kit_platform
