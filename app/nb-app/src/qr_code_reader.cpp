// The reader proper lives in its own shared module (nb_qr_reader), loaded here on the first
// file read: the libraries it needs would otherwise load, and cost time, at every start.
#include "nb_app/qr_code_reader.hpp"

#include <dlfcn.h>

#include <filesystem>

#include "nb_qr_reader/decoder.hpp"

namespace nb_app::QRCodeReader {

namespace {

using nb_kit::VaultError;
using Loaded = std::expected<const nb_qr_reader::Decoder*, std::string>;

// Where it is installed beside the program, else where the build left it.
Loaded load() {
  std::error_code ignored;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ignored);
  std::string why;
  for (const std::filesystem::path& file : {program.parent_path() / NB_QR_READER_INSTALLED,
                                            std::filesystem::path(NB_QR_READER_BUILT)}) {
    if (!std::filesystem::exists(file, ignored)) continue;
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      why = dlerror();
      continue;
    }
    if (auto* entry = reinterpret_cast<nb_qr_reader::Entry>(dlsym(module, nb_qr_reader::kEntry)))
      return entry();
    why = file.string() + " is no QR code reader";
  }
  return std::unexpected(why.empty() ? "it is not installed" : why);
}

// Loaded once and kept for the life of the process.
const Loaded& decoder() {
  static const Loaded loaded = load();
  return loaded;
}

VaultError unloaded() {
  return VaultError::invalid("the QR code reader could not be loaded (" + decoder().error() + ")");
}

Payloads refused(nb_qr_reader::Refusal why) {
  return std::unexpected(VaultError::invalid(why == nb_qr_reader::Refusal::pdf_not_opened
                                                 ? "this PDF could not be opened"
                                                 : "this file is not an image or a PDF"));
}

Payloads from(nb_qr_reader::Texts texts) {
  if (!texts) return refused(texts.error());
  return std::move(*texts);
}

}  // namespace

Payloads payloads(const QByteArray& bytes) {
  if (!decoder()) return std::unexpected(unloaded());
  return from((*decoder())->payloads(bytes));
}

Payloads renderPages(const QByteArray& pdf, int limit) {
  if (!decoder()) return std::unexpected(unloaded());
  return from((*decoder())->render_pages(pdf, limit));
}

Payloads payloads(const QImage& image) {
  if (!decoder()) return std::unexpected(unloaded());
  return (*decoder())->image_payloads(image);
}

}  // namespace nb_app::QRCodeReader
