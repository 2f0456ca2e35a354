# Sanitizer trees: KIV_SANITIZE=address,undefined or thread builds everything, the
# framework's modules included, with those checks; KIV_FUZZ=ON (with clang) adds libFuzzer's
# coverage so the fuzz target can link it. The test command builds such trees beside the plain
# one. Reports stop the program; sanitizers/ holds the few suppressions, each with its reason.
set(KIV_SANITIZE "" CACHE STRING "Sanitizers for every target, e.g. address,undefined or thread")
option(KIV_FUZZ "Instrument for libFuzzer (clang only) and build the fuzz target" OFF)

set(kiv_sanitize_flags "")
if(KIV_SANITIZE)
    list(APPEND kiv_sanitize_flags -fsanitize=${KIV_SANITIZE} -fno-omit-frame-pointer)
endif()
if(KIV_FUZZ)
    list(APPEND kiv_sanitize_flags -fsanitize=fuzzer-no-link)
endif()
if(kiv_sanitize_flags)
    add_compile_options(${kiv_sanitize_flags})
    add_link_options(${kiv_sanitize_flags})
endif()
