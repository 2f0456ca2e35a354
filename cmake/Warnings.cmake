# Strict warnings and exact floating point for the project's own sources only: the
# framework's modules compile inside the same targets and keep their own flags.
# Fused multiply-adds are off because the loudness filters and readings are specified
# to the last bit, and a contracted a*b+c rounds differently.
option(KIV_WARNINGS_AS_ERRORS "Fail the build on any warning from our own sources" OFF)

function(kiv_own_sources)
    if(MSVC)
        set(flags /W4 /fp:precise)
        if(KIV_WARNINGS_AS_ERRORS)
            list(APPEND flags /WX)
        endif()
    else()
        set(flags -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
                  -Wnon-virtual-dtor -Woverloaded-virtual -ffp-contract=off)
        if(KIV_WARNINGS_AS_ERRORS)
            list(APPEND flags -Werror)
        endif()
    endif()
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${flags}")
endfunction()
