# Sourced by install.sh and test.sh: configures and builds the Release tree in build/.
# Extra arguments are CMake targets; none builds everything.
kiv_build() {
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKIV_WARNINGS_AS_ERRORS=ON >/dev/null
    local targets=()
    for t in "$@"; do targets+=(--target "$t"); done
    cmake --build build --parallel "$(nproc)" "${targets[@]}"
}
