// The QR code of a setup code and the Emergency Kit PDF, each beside the bare library call it
// is made of, measured in the same run: compare the ratios, not the times.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include <QBuffer>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>

#include <qrencode.h>

#include "nb_kit_platform/emergency_kit.hpp"
#include "nb_kit_platform/qr.hpp"

namespace {

// A real setup payload: a server, two pins, an account, the Secret Key and a ticket.
const std::string kPayload =
    "nimbrale://setup/v1?s=https%3A%2F%2Fsync.example.org%3A8443&p=sha256%2FjZkq3nVbG5r0Oqk2YxG1"
    "i0jb6kqv3vLr7m2sQw9Pz4E%3D&p=sha256%2FQm9uZ3JhdHVsYXRpb25zIHlvdSBmb3VuZCBpdCE%3D&a=1f0c6e2a-"
    "3b4d-4e5f-8a9b-0c1d2e3f4a5b&k=N1-ABCDEF-GHJKM-NPQRS-TVWXY-Z0123-4&t=tkt_8f3a9b2c1d4e5f6a7b8c9"
    "d0e1f2a3b4c";

void BM_QRcodeEncodeData(benchmark::State& state) {
  for (auto _ : state) {
    QRcode* code =
        QRcode_encodeData(static_cast<int>(kPayload.size()),
                          reinterpret_cast<const unsigned char*>(kPayload.data()), 0, QR_ECLEVEL_M);
    benchmark::DoNotOptimize(code->data);
    QRcode_free(code);
  }
}
BENCHMARK(BM_QRcodeEncodeData);

void BM_QRMatrixAndImage(benchmark::State& state) {
  for (auto _ : state) {
    const auto matrix = nb_kit_platform::QRMatrix::make(kPayload);
    benchmark::DoNotOptimize(matrix->cgImage(8).constBits());
  }
}
BENCHMARK(BM_QRMatrixAndImage);

void BM_BlankPdfPage(benchmark::State& state) {
  for (auto _ : state) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    {
      QPdfWriter writer(&buffer);
      writer.setPageSize(QPageSize(QPageSize::Letter));
      writer.setResolution(72);
      QPainter painter(&writer);
    }
    benchmark::DoNotOptimize(out.size());
  }
}
BENCHMARK(BM_BlankPdfPage);

void BM_EmergencyKitPdf(benchmark::State& state) {
  nb_kit_platform::EmergencyKit kit;
  kit.secretKey = nb_base::SecretString("N1-ABCDEF-GHJKM-NPQRS-TVWXY-Z0123-4");
  kit.serverURL = "https://sync.example.org:8443";
  kit.setupPayload = nb_base::SecretString(kPayload);
  kit.createdAt = std::chrono::system_clock::now();
  for (auto _ : state)
    benchmark::DoNotOptimize(kit.pdfData().size());
}
BENCHMARK(BM_EmergencyKitPdf);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
