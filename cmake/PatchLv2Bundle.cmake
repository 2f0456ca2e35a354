# Run after the framework has written the LV2 bundle's Turtle files (cmake -DBUNDLE=... -P).
# The framework's LV2 wrapper (8.0.6) writes a few statements that the LV2 standard's validator
# rejects or that hosts misread; this puts them right. Each step is a no-op where the text is
# already correct, so it is safe to run again and on framework versions that write valid files.

# Replaces every occurrence of one text by another. One pair per call: the texts hold
# semicolons, which would split them if they were passed as a list.
function(kiv_replace path from to)
    file(READ "${path}" text)
    string(REPLACE "${from}" "${to}" replaced "${text}")
    if(NOT replaced STREQUAL text)
        file(WRITE "${path}" "${replaced}")
    endif()
endfunction()

# An analyser, as the VST3 says with "Fx|Analyzer"; hosts file it under that class. The
# maintainer has no website or mail address, and an empty IRI would name the file itself.
kiv_replace("${BUNDLE}/dsp.ttl" "\ta lv2:Plugin ;" "\ta lv2:AnalyserPlugin ;")
kiv_replace("${BUNDLE}/dsp.ttl" "\t\tfoaf:homepage <> ;\n" "")
kiv_replace("${BUNDLE}/dsp.ttl" "\t\tfoaf:mbox <> ;\n" "")

# ui:noUserResize is a feature, not extension data; opts:interface is extension data, not a feature.
kiv_replace("${BUNDLE}/ui.ttl"
    "\t\topts:interface ,\n\t\tui:noUserResize ,\n\t\tui:resize ;" "\t\topts:interface ,\n\t\tui:resize ;")
kiv_replace("${BUNDLE}/ui.ttl"
    "\t\tui:noUserResize ,\n\t\topts:interface ,\n\t\topts:options ;" "\t\tui:noUserResize ,\n\t\topts:options ;")

# No preset: the one program has no state to recall, and hosts list a preset without a
# comment as the user's own, which they then offer to delete from the installed bundle.
file(READ "${BUNDLE}/manifest.ttl" manifest)
string(REGEX REPLACE "<[^>\n]*>\n\ta pset:Preset ;\n[^.]*\\.\n\n?" "" stripped "${manifest}")
if(NOT stripped STREQUAL manifest)
    file(WRITE "${BUNDLE}/manifest.ttl" "${stripped}")
endif()
