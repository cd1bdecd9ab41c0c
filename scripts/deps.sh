#!/usr/bin/env bash
# Installs what building and testing need on Debian, when missing.
# As root it runs apt-get; otherwise it prints the command to run and stops.
set -euo pipefail

packages=(cmake make g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev libgtest-dev
          nlohmann-json3-dev libsqlite3-dev
          libpq-dev
          fonts-liberation xvfb xauth)
# The window's SVG icon engine; make package (dpkg-shlibdeps, file).
packages+=(libqt6svg6 dpkg-dev file)
# The window's report test reads the PDF's text (pdftotext).
packages+=(poppler-utils)
# The history server's tests start a PostgreSQL of their own (initdb, pg_ctl) with TLS
# certificates made by openssl.
packages+=(postgresql openssl)
# Qt's own texts in Czech (the standard buttons, the file dialog); the window's tests check them.
packages+=(qt6-translations-l10n)
# bh35q-web: Boost.Beast (headers only) over Boost.Asio, and OpenSSL for its HTTPS.
packages+=(libboost-dev libssl-dev)
# --browser: bh35q-web's tests in Debian's chromium (scripts/browser-tests.sh), driven by
# playwright-core from npm.
browser=(chromium)
command -v npm >/dev/null || browser+=(npm)
# --windows: the MinGW-w64 cross build (make windows); --ci adds Wine to run its tests,
# clang for fuzzing, npm for the workflow check, and the package checks.
# The window's folder takes the manual pages as text (man), the MSI is made with wixl and its
# Upgrade table set with msitools' msiinfo and msibuild; ccache serves every build of CI.
windows=(g++-mingw-w64-x86-64 googletest tcl man-db wixl msitools ccache)
case "${1:-}" in
  --windows) packages+=("${windows[@]}") ;;
  --browser) packages+=("${browser[@]}") ;;
  --ci) packages+=("${windows[@]}" wine wine64 clang libclang-rt-dev)
        # The window under Wine: xev and xprop see it show; Wine's own fonts (its Tahoma,
        # and Marlett for the frame's buttons).
        packages+=(x11-utils fonts-wine)
        # scripts/check-package.sh (systemd-analyze checks bh35q-web's unit)
        packages+=(lintian desktop-file-utils appstream man-db systemd)
        packages+=("${browser[@]}")
        command -v npm >/dev/null || packages+=(npm) ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

cmd="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get update && sudo $cmd" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
$cmd
