# Sourced by run.sh, install.sh and test.sh: configures and builds a tree with warnings from our own
# sources as errors. kiv_build <folder> <Release|Debug> [targets...]; no target builds everything.
kiv_build() {
    local folder=$1 config=$2
    shift 2
    cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE="$config" -DKIV_WARNINGS_AS_ERRORS=ON >/dev/null
    local targets=()
    for t in "$@"; do targets+=(--target "$t"); done
    cmake --build "$folder" --parallel "$(nproc)" "${targets[@]}"
}
