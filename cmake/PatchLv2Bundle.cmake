# Run after the framework has written the LV2 bundle's Turtle files (cmake -DBUNDLE=... -P).
# Debian's framework build writes a few statements that the LV2 standard's validator
# rejects; this puts them right. Each step is a no-op where the text is already correct, so
# it is safe to run again and on framework versions that write valid files.

function(kiv_patch_file path)
    file(READ "${path}" text)
    set(original "${text}")
    set(pairs ${ARGN})
    list(LENGTH pairs count)
    math(EXPR last "${count} - 1")
    foreach(i RANGE 0 ${last} 2)
        math(EXPR j "${i} + 1")
        list(GET pairs ${i} from)
        list(GET pairs ${j} to)
        string(REPLACE "${from}" "${to}" text "${text}")
    endforeach()
    if(NOT text STREQUAL original)
        file(WRITE "${path}" "${text}")
    endif()
endfunction()

# doap:name, doap:maintainer and doap:release belong to a doap:Project.
kiv_patch_file("${BUNDLE}/dsp.ttl"
    "\ta lv2:Plugin ;" "\ta lv2:Plugin , doap:Project ;")

# ui:noUserResize is a feature, not extension data; opts:interface is extension data, not a feature.
kiv_patch_file("${BUNDLE}/ui.ttl"
    "\t\topts:interface ,\n\t\tui:noUserResize ,\n\t\tui:resize ;" "\t\topts:interface ,\n\t\tui:resize ;"
    "\t\tui:noUserResize ,\n\t\topts:interface ,\n\t\topts:options ;" "\t\tui:noUserResize ,\n\t\topts:options ;")

# The preset stores the current program under a property that nothing defines.
file(READ "${BUNDLE}/manifest.ttl" manifest)
string(REGEX MATCH "<([^>]*):Program>" program_property "${manifest}")
if(program_property AND NOT manifest MATCHES "rdf-schema#label> \"Program\"")
    file(APPEND "${BUNDLE}/manifest.ttl" "\n${program_property}\n"
        "\ta <http://www.w3.org/1999/02/22-rdf-syntax-ns#Property> ;\n"
        "\t<http://www.w3.org/2000/01/rdf-schema#label> \"Program\" ;\n"
        "\t<http://www.w3.org/2000/01/rdf-schema#range> <http://www.w3.org/2001/XMLSchema#int> .\n")
endif()
