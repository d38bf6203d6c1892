// The reference tools the tests read our output back with (zbarimg, pdfinfo, pdftotext,
// pdftoppm, xclip), run as child processes.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace nb_kit_platform::test {

struct Output {
  int exitCode = -1;
  QByteArray out;
};

inline Output run(const QString& program, const QStringList& args, const QByteArray& input = {}) {
  QProcess p;
  p.start(program, args);
  p.waitForStarted(-1);
  if (!input.isEmpty()) p.write(input);
  p.closeWriteChannel();
  p.waitForFinished(-1);
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput()};
}

// The QR codes zbarimg finds in an image, each as its raw bytes (one per line of output).
inline QList<QByteArray> qrCodesIn(const QString& image) {
  const Output o = run("zbarimg", {"--quiet", "--raw", "-Sbinary", "-Sqrcode.enable=1", image});
  if (o.exitCode != 0) return {};
  QByteArray out = o.out;
  if (out.endsWith('\n')) out.chop(1);
  return {out};
}

}  // namespace nb_kit_platform::test
