#pragma once

#include "ProgrammeEvent.h"

#include <array>
#include <vector>

/** Events as they are found: every one counted, at most maxListed of each kind kept, so that a
    file with a clip on every other sample fills neither the memory nor the report. */
struct EventList
{
    static constexpr juce::int64 maxListed = 10000;

    std::vector<ProgrammeEvent> listed;
    std::array<juce::int64, ProgrammeEvent::kindCount> counts {};

    void add (const ProgrammeEvent& event)
    {
        if (counts[static_cast<size_t> (event.kind)]++ < maxListed)
            listed.push_back (event);
    }

    /** Every event of the other list, the unlisted ones counted. */
    void addAll (const EventList& other)
    {
        std::array<juce::int64, ProgrammeEvent::kindCount> listedOfOther {};
        for (const auto& event : other.listed)
        {
            add (event);
            ++listedOfOther[static_cast<size_t> (event.kind)];
        }
        for (size_t kind = 0; kind < ProgrammeEvent::kindCount; ++kind)
            counts[kind] += other.counts[kind] - listedOfOther[kind];
    }
};
