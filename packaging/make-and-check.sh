#!/bin/sh
# Makes the Debian package of a build folder with CPack and checks it with lintian, as a build
# step for the test package_contents: a build with no change keeps both, any change to what goes
# into the package makes and checks it again.
#
#   make-and-check.sh CPACK CPACK_CONFIG FOLDER
#
# FOLDER/cpack.txt holds cpack's exit status on its first line and its output below;
# FOLDER/lintian.txt holds "status N sha256 HASH" (the package lintian checked) and lintian's
# output below; status -1 when a tool could not run. A failure is kept there for the test to
# report rather than failing the build, so that every other test still runs.
set -u
cpack=$1 config=$2 folder=$3

rm -rf "$folder"
mkdir -p "$folder"
made="$folder/cpack.txt"
verdict="$folder/lintian.txt"

status=0
"$cpack" -G DEB --config "$config" -B "$folder" >"$made.out" 2>&1 || status=$?
{ echo "$status"; cat "$made.out"; } >"$made.tmp"
rm -f "$made.out"
rm -rf "$folder/_CPack_Packages"

package=$(ls "$folder"/*.deb 2>/dev/null | head -n 1)
if [ -z "$package" ]; then
    echo "status -1 sha256 none" >"$verdict.tmp"
    echo "cpack made no package" >>"$verdict.tmp"
elif ! command -v lintian >/dev/null 2>&1; then
    echo "status -1 sha256 none" >"$verdict.tmp"
    echo "lintian is missing: run scripts/deps" >>"$verdict.tmp"
else
    status=0
    lintian --fail-on error "$package" >"$verdict.out" 2>&1 || status=$?
    hash=$(sha256sum "$package" | cut -d ' ' -f 1)
    { echo "status $status sha256 $hash"; cat "$verdict.out"; } >"$verdict.tmp"
    rm -f "$verdict.out"
fi
# Written last and whole: an interrupted step leaves no verdict behind, so the next build
# runs it again.
mv "$verdict.tmp" "$verdict"
mv "$made.tmp" "$made"
exit 0
