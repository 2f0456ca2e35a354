#!/usr/bin/env bash
# Builds the framework this project is made with, JUCE 8.0.6, from Debian 13's source package and
# installs it into a cache outside the clone, where CMakeLists.txt looks first. Debian 12 ships only
# JUCE 7, and Debian 13's binary packages need a newer C library, so the framework is built here
# from its source; every clone on this machine then shares the one install.
#
# The machine's apt sources are left alone: the source package is fetched through a private apt
# configuration (own lists, state and cache) that names Debian 13 for sources only, signed by the
# Debian archive keyring that Debian 12 already has. apt checks the package against the signed
# index, dpkg-source checks the tarballs against the package description, and the description's
# own checksum is pinned below. Our own fixes to the framework (scripts/juce-patches/, each with its
# reason) are applied before it is built; a changed patch builds the install again.
#
#   KIV_JUCE_CACHE   where the install goes (default: ${XDG_CACHE_HOME:-~/.cache}/kiv-zurur)
set -euo pipefail

juce_version=8.0.6
debian_version=8.0.6+ds-2
dsc_sha256=875f60aa9810331de2b41dcc3b2d3af86dbcb8bbb4571b30d26e34cc3f96db58
archive=${KIV_DEBIAN_ARCHIVE:-http://deb.debian.org/debian}

# Our fixes to the framework, applied in name order; each patch says what it fixes and why.
patches=("$(cd "$(dirname "$0")" && pwd)"/juce-patches/*.patch)
patches_sha256=$(cat "${patches[@]}" | sha256sum | cut -d' ' -f1)

cache=${KIV_JUCE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kiv-zurur}
prefix=$cache/juce-$juce_version
stamp=$prefix/.built-from
mkdir -p "$cache"

# Two clones setting up at once build it once.
exec 9>"$cache/.lock"
flock 9

built_from="juce $debian_version $dsc_sha256 patches $patches_sha256"
if [[ -f $stamp && $(cat "$stamp") == "$built_from" ]]; then
    echo "setup: JUCE $juce_version in $prefix"
    exit 0
fi

echo "setup: building JUCE $juce_version from Debian's source package juce $debian_version with ${#patches[@]} fixes of ours into $prefix"
rm -rf "$prefix"
work=$(mktemp -d "$cache/build.XXXXXX")
trap 'rm -rf "$work"' EXIT

apt_dir=$work/apt
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive trixie main" >"$apt_dir/sources.list"
apt_options=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache="
    -q
)
# apt drops to its own user for downloads, which cannot write into a root-owned work folder.
if [[ $(id -u) -eq 0 ]]; then apt_options+=(-o APT::Sandbox::User=root); fi
apt-get "${apt_options[@]}" update >/dev/null
(cd "$work" && apt-get "${apt_options[@]}" source --download-only "juce=$debian_version" >/dev/null)

echo "$dsc_sha256  $work/juce_$debian_version.dsc" | sha256sum --check --quiet
dpkg-source --no-check -x "$work/juce_$debian_version.dsc" "$work/juce" >/dev/null
# dpkg-source checked the tarballs against the description; --no-check only skips the maintainer's
# signature, whose keyring Debian 12 does not carry (the pinned checksum above stands for it).

# Debian's patch points the installed CMake package at Debian's own module folder
# (/usr/share/juce/modules), which on Debian 12 holds JUCE 7: undone, the package uses the
# modules installed beside it. Debian's other patches stay: they build the image codecs and zlib
# from the system's libraries instead of the copies Debian removed from the source.
patch --directory="$work/juce" --reverse --strip=1 --quiet <"$work/juce/debian/patches/debian_cmake.patch"

for p in "${patches[@]}"; do
    patch --directory="$work/juce" --forward --strip=1 --quiet <"$p"
done

cmake -S "$work/juce" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DJUCE_BUILD_EXTRAS=OFF -DJUCE_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$work/build" --parallel "$(nproc)"
cmake --install "$work/build" >/dev/null
# The framework's licence travels with it.
cp "$work/juce/LICENSE.md" "$prefix/"
echo "$built_from" >"$stamp"
echo "setup: JUCE $juce_version installed in $prefix"
