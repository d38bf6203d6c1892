#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need. Idempotent: nothing is
# downloaded when every package is already there.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config git clang-16 libclang-rt-16-dev
  # the sanitizers' runtimes of g++ (asan and tsan presets)
  libasan8 libubsan1 libtsan2
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # the JSON reader benchmark's alternative
  libsimdjson-dev
  # libraries of the core
  libsodium-dev libargon2-dev libssl-dev openssl libicu-dev nlohmann-json3-dev libpsl-dev
  libsqlite3-dev libcurl4-openssl-dev libasio-dev ca-certificates libzip-dev zlib1g-dev
  # libraries of the kit
  qt6-base-dev qcoro-qt6-dev qtkeychain-qt6-dev libsecret-1-0 libqrencode-dev
  # libraries of the application: PDF pages and QR codes read back from files
  qt6-pdf-dev libzxing-dev
  # the start-up benchmark watches the X server for the first window
  libxcb1-dev
  # what the kit and the application draw with, found through fontconfig
  fonts-inter fonts-jetbrains-mono fonts-material-design-icons-iconfont libfontconfig-dev
  # test peers and reference tools
  b3sum sqlite3 nodejs libcpp-httplib-dev nghttp2-server nghttp2-proxy python3 python3-cbor2 python3-nacl
  python3-argon2
  # the kit's tests: a real keyring on a private bus, an X server for the clipboard, and the
  # readers of its QR codes and PDFs
  dbus dbus-x11 gnome-keyring xvfb xauth xclip zbar-tools poppler-utils
  # the application's browser test: a real browser that loads the test extension headless
  chromium
  # the application's tests: the backup's file type read by the desktop's MIME database
  shared-mime-info
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${packages[@]}"
