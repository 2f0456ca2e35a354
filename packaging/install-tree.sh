#!/usr/bin/env bash
# Installs a built tree's programs and plug-ins into a package's root, where Debian puts them,
# with the manual pages and bash completions made from each program's own --help, so that
# neither can say what the program does not.
#   packaging/install-tree.sh <build tree> <package root>
set -euo pipefail
tree=$1 root=$2
here=$(dirname "$0")
source=$(realpath "$here/..")
artefacts="$tree/KivZurur_artefacts/Release"
version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
# The pages' date: the changelog's, as dpkg-buildpackage gives it, so a build is reproducible.
date=$(date -u -d "@${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l "$source/debian/changelog" -S Timestamp)}" +%Y-%m-%d)

install -d "$root/usr/bin" "$root/usr/lib/vst3" "$root/usr/lib/lv2" "$root/usr/lib/systemd/system" "$root/etc/kiv-log" \
    "$root/usr/share/applications" "$root/usr/share/man/man1" "$root/usr/share/bash-completion/completions" \
    "$root/usr/share/doc/kiv-zurur/examples"
for program in kiv_render kiv_log kiv_host; do
    install -m 755 "$tree/$program" "$root/usr/bin/$program"
done
install -m 755 "$artefacts/Standalone/KIV ZURUR" "$root/usr/bin/kiv-zurur"
cp -R "$artefacts/VST3/KIV ZURUR.vst3" "$root/usr/lib/vst3/"
cp -R "$artefacts/LV2/KIV ZURUR.lv2" "$root/usr/lib/lv2/"
# Bundles are data beside their one shared object: nothing in them is executable but it.
find "$root/usr/lib/vst3" "$root/usr/lib/lv2" -type f ! -name '*.so' -exec chmod 644 {} +
find "$root/usr/lib/vst3" "$root/usr/lib/lv2" -type f -name '*.so' -exec chmod 644 {} +
find "$root/usr/lib/vst3" "$root/usr/lib/lv2" -type d -exec chmod 755 {} +

# The service: kiv_log where the package puts it; its example configuration a conffile.
sed 's|/usr/local/bin/kiv_log|/usr/bin/kiv_log|' "$source/service/kiv-log@.service" >"$root/usr/lib/systemd/system/kiv-log@.service"
chmod 644 "$root/usr/lib/systemd/system/kiv-log@.service"
install -m 644 "$source/service/example.conf" "$root/etc/kiv-log/example.conf"
install -m 644 "$source/service/prometheus.yml" "$source/service/kiv-log.rules.yml" "$root/usr/share/doc/kiv-zurur/examples/"
install -m 644 "$source/packaging/kiv-zurur.desktop" "$root/usr/share/applications/kiv-zurur.desktop"
# The guides and their pictures, which link to each other by name.
install -m 644 "$source"/docs/*.md "$source"/docs/*.png "$root/usr/share/doc/kiv-zurur/"

# Each program's page and completion from its --help.
describe() {
    case $1 in
        kiv_render) echo "check audio files against the loudness standard and delivery specifications" ;;
        kiv_log) echo "log the loudness of a live feed, with alarms, day reports and metrics" ;;
        kiv_host) echo "check that a built KIV ZURUR plug-in loads and passes audio untouched" ;;
    esac
}
for program in kiv_render kiv_log kiv_host; do
    env -u DISPLAY "$tree/$program" --help >"$tree/$program.help"
    python3 "$here/man-page.py" "$program" "$(describe "$program")" "$version" "$date" <"$tree/$program.help" >"$root/usr/share/man/man1/$program.1"
    python3 "$here/completion.py" "$program" <"$tree/$program.help" >"$root/usr/share/bash-completion/completions/$program"
done
# The Standalone app has no --help of its own: its page says what the README says of it.
python3 "$here/man-page.py" kiv-zurur "the KIV ZURUR analyser as an application of its own" "$version" "$date" \
    <"$source/packaging/kiv-zurur.help" >"$root/usr/share/man/man1/kiv-zurur.1"
