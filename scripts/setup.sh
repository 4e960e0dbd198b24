#!/usr/bin/env bash
# Installs, from Debian's packages, everything needed to build Ravenhold and Vorn and to run their
# tests. Safe to run again: a second run finds everything in place and stays quiet.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format ccache
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libqt6widgets6 libqt6test6 qt6-qpa-plugins qt6-translations-l10n
  libsqlite3-dev sqlite3 libssl-dev openssl libcurl4-openssl-dev
  unixodbc unixodbc-dev libsqliteodbc libldap2-dev ldap-utils
  libvmime-dev dovecot-imapd isync
  binutils-mingw-w64-x86-64 libchm-dev fp-utils
  xvfb xauth xdg-utils
  restic openssh-server
  samba samba-ad-dc samba-ad-provision ldb-tools smbclient krb5-user libsasl2-modules-gssapi-mit
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  echo "setup: installing ${#missing[@]} package(s): ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
