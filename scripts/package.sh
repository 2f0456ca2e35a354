#!/usr/bin/env bash
# Builds the Debian package from the tree, the Debian way (debian/ with debhelper, by
# dpkg-buildpackage), into build/package/: kiv-zurur_<version>_<arch>.deb with its .buildinfo
# and .changes. The tree's files as git tracks them are copied to build/package/kiv-zurur-<version>/
# and built there, since dpkg-buildpackage writes what it makes beside the tree it builds; that
# copy keeps its build between runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# The package's version is the project's, with the Debian revision after it.
project=$(sed -n 's/^project(KivZurur VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
version=$(dpkg-parsechangelog -S Version)
if [[ ${version%-*} != "$project" ]]; then
    echo "package: debian/changelog is at $version, the project at $project: add a changelog entry" >&2
    exit 1
fi

out=build/package
source_dir="$out/kiv-zurur-$project"
mkdir -p "$source_dir"
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$source_dir"
rm -f "$out"/kiv-zurur_*.deb "$out"/kiv-zurur_*.buildinfo "$out"/kiv-zurur_*.changes
(cd "$source_dir" && dpkg-buildpackage -b -us -uc)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
echo "package: $out/kiv-zurur_${version}_$arch.deb"
