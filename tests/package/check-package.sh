#!/usr/bin/env bash
# Unpacks the package users install into a fresh folder and checks it there: the files it
# must hold, an executable that needs nothing but Windows, and the packaged manager's
# self-test under Wine. Usage: tests/package/check-package.sh build/windows-package/package/X.zip
set -euo pipefail
cd "$(dirname "$0")/../.."
zip=$(realpath "$1")
source scripts/wine-env

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
(cd "$unpacked" && cmake -E tar xf "$zip")
root="$unpacked/$(basename "$zip" .zip)"

failed=0
for file in BrenvikConnector.exe WebView2Loader.dll WebView2-LICENSE.txt \
            assets/funpay.png assets/playerok.png assets/g2g.png; do
  if [ ! -f "$root/$file" ]; then
    echo "package lacks $file" >&2
    failed=1
  fi
done
extra=$(cd "$root" && find . -type f | sed 's#^\./##' | grep -vxE 'BrenvikConnector\.exe|WebView2Loader\.dll|WebView2-LICENSE\.txt|assets/(funpay|playerok|g2g)\.png' || true)
if [ -n "$extra" ]; then
  echo "package holds files it should not: $extra" >&2
  failed=1
fi
((failed == 0)) || exit 1

cmake -DEXECUTABLE="$root/BrenvikConnector.exe" -DOBJDUMP=x86_64-w64-mingw32-objdump \
      -DWINDRES=x86_64-w64-mingw32-windres -DVERSION=1.3.0 -P cmake/check_executable.cmake

status=0
(cd "$unpacked" && wine "$root/BrenvikConnector.exe" --self-test) || status=$?
if [ "$status" -ne 0 ]; then
  echo "the packaged manager's self-test ended with $status" >&2
  exit 1
fi
echo "package $(basename "$zip"): contents, imports, resources and self-test in place"
