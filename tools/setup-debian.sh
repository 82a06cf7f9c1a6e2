#!/bin/sh
# Installs what building and testing Brindlemar needs on Debian 12, and nothing already present.
set -eu

PACKAGES="g++ cmake ninja-build pkg-config git ca-certificates
qt6-base-dev qt6-svg-dev qt6-translations-l10n libgl-dev libfontconfig-dev
libcurl4-openssl-dev libssl-dev openssl nlohmann-json3-dev libicu-dev
libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
locales fonts-dejavu-core fonts-noto-color-emoji
xvfb xauth xdg-utils poppler-utils python3 python3-aiosmtpd util-linux
cmark
g++-mingw-w64-x86-64-posix wine64"

missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done

# Runs a command as root: directly when root, else through sudo. Without either it stops with one line
# saying so, instead of the shell's "sudo: not found".
as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        echo "setup-debian.sh: $what needs root, but $(id -un) is not root and has no sudo; run this script as root." >&2
        exit 1
    fi
}

if [ -n "$missing" ]; then
    what="installing$missing"
    as_root true
    echo "Installing:$missing"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    # shellcheck disable=SC2086
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
fi

# Tests pin German and US English dates; generate both locales once.
need_locale=""
for l in de_DE.utf8 en_US.utf8; do
    locale -a 2>/dev/null | grep -qx "$l" || need_locale=1
done
if [ -n "$need_locale" ]; then
    what="generating the de_DE and en_US locales"
    as_root true
    for l in "de_DE.UTF-8 UTF-8" "en_US.UTF-8 UTF-8"; do
        grep -qx "$l" /etc/locale.gen 2>/dev/null || echo "$l" | as_root tee -a /etc/locale.gen >/dev/null
    done
    as_root locale-gen >/dev/null
fi
