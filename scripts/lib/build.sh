# Sourced by run.sh, install.sh, test.sh, bench.sh and fuzz-long.sh: configures and builds a tree with
# warnings from our own sources as errors.
#   kiv_build <folder> <Release|Debug> [targets...]     no target builds everything
#   KIV_CMAKE_ARGS="-DKIV_SANITIZE=thread" kiv_build ... adds configure options (sanitizer trees)
kiv_build() {
    local folder=$1 config=$2
    shift 2
    # shellcheck disable=SC2086 # the extra options are meant to split into words
    cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE="$config" -DKIV_WARNINGS_AS_ERRORS=ON ${KIV_CMAKE_ARGS:-} >/dev/null
    local targets=()
    for t in "$@"; do targets+=(--target "$t"); done
    cmake --build "$folder" --parallel "$(nproc)" "${targets[@]}"
}
