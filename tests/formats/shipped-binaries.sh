#!/usr/bin/env bash
# Reads the shipped binaries' dynamic symbol tables and library dependencies. Each exports
# only its format's entry points and needs only libraries the product itself uses: no
# hosting code (a host loads its own copy of the LV2 host libraries), no FLAC or Ogg.
#
#   tests/formats/shipped-binaries.sh <VST3 .so> <LV2 .so> <Standalone executable>
set -euo pipefail
vst3=$1
lv2=$2
standalone=$3

# The C and C++ runtimes, and the system libraries the framework's fonts, image codecs, audio
# devices and windows use.
system_libraries='^(ld-linux-x86-64|libc|libm|libstdc\+\+|libgcc_s|libpthread|libdl|librt|libfreetype|libfontconfig|libpng16|libjpeg|libz|libasound|libX11)\.so\.[0-9]+$'
status=0

# check <name> <file> <regex of the symbols it may export> <symbols it must export>
check() {
    local name=$1 file=$2 allowed=$3 required=$4
    local symbols libraries
    symbols=$(nm -D --defined-only "$file" | awk '{ print $3 }' | sort)
    libraries=$(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)
    printf '%s: %s bytes; exports %s; needs %s\n' "$name" "$(stat -c %s "$file")" \
        "$(echo $symbols)" "$(echo $libraries)"

    local unexpected foreign symbol
    unexpected=$(grep -Ev "$allowed" <<<"$symbols" || true)
    if [[ -n $unexpected ]]; then
        echo "FAIL: $name exports $(wc -l <<<"$unexpected") symbols it must not: $(head -20 <<<"$unexpected" | tr '\n' ' ')"
        status=1
    fi
    for symbol in $required; do
        grep -qx "$symbol" <<<"$symbols" || { echo "FAIL: $name does not export $symbol"; status=1; }
    done
    foreign=$(grep -Ev "$system_libraries" <<<"$libraries" || true)
    if [[ -n $foreign ]]; then
        echo "FAIL: $name needs $(echo $foreign)"
        status=1
    fi
}

check VST3 "$vst3" '^(GetPluginFactory|ModuleEntry|ModuleExit)$' "GetPluginFactory ModuleEntry ModuleExit"
check LV2 "$lv2" '^(lv2_descriptor|lv2ui_descriptor)$' "lv2_descriptor lv2ui_descriptor"
# An executable exports no code of its own: only the linker's section bounds and the copies
# of the C and C++ runtimes' data that it is linked against (copy relocations).
check Standalone "$standalone" '^(__bss_start|_edata|_end|_IO_stdin_used|.*@(GLIBC|GLIBCXX|CXXABI)_[0-9.]+)$' ""
exit $status
