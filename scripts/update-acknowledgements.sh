#!/usr/bin/env bash
# Rebuilds resources/Licenses/Acknowledgements.md from the copyright files of
# the Debian packages whose libraries Velmora links, followed by the full texts
# of the licences those files refer to. Run it after adding a library.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out="$here/resources/Licenses/Acknowledgements.md"

# heading | Debian packages whose copyright files hold its licence
libraries=(
  "Qt 6|libqt6core6 libqt6svg6"
  "QCoro|libqcoro6core0"
  "libssh|libssh-4"
  "libcurl|libcurl4"
  "OpenSSL|libssl3"
  "SQLite|libsqlite3-0"
  "libsecret|libsecret-1-0"
  "GLib|libglib2.0-0"
)
# heading | file under /usr/share/common-licenses
texts=(
  "GNU Lesser General Public License, version 3|LGPL-3"
  "GNU General Public License, version 3|GPL-3"
  "GNU Lesser General Public License, version 2.1|LGPL-2.1"
  "Apache License, version 2.0|Apache-2.0"
)

{
  echo "# Acknowledgements"
  echo
  echo "Velmora is built on the libraries below. Each section holds the library's"
  echo "copyright and licence information as its Debian package ships it. The full"
  echo "texts of the licences these sections refer to follow at the end."
  for entry in "${libraries[@]}"; do
    heading=${entry%%|*}
    echo
    echo "## $heading"
    for package in ${entry#*|}; do
      echo
      echo "### Debian package $package"
      echo
      cat "/usr/share/doc/$package/copyright"
    done
  done
  echo
  echo "# Licence texts"
  for entry in "${texts[@]}"; do
    echo
    echo "## ${entry%%|*}"
    echo
    cat "/usr/share/common-licenses/${entry#*|}"
  done
} >"$out"
echo "wrote $out"
