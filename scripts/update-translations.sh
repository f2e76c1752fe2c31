#!/usr/bin/env bash
# Brings translations/velmora_de.ts up to date with the texts in src/: new
# texts are added as unfinished, texts no longer in the source are dropped.
# Give every new entry its German translation afterwards (in Qt Linguist:
# `linguist translations/velmora_de.ts`, or in the file itself, removing
# type="unfinished"). The translations test runs lupdate the same way.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
lupdate=${LUPDATE:-/usr/lib/qt6/bin/lupdate}
"$lupdate" -locations none -no-obsolete -extensions cpp,h "$here/src" -ts "$here/translations/velmora_de.ts"
