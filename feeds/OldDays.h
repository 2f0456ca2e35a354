#pragma once

#include <juce_core/juce_core.h>

/** The log's days that are past keeping: the folders under the log's folder named as a day
    ("2026-12-14") older than the days kept lose the files the logger writes there, and then
    themselves if nothing else is left in them. Nothing else is removed, and no link is followed:
    a folder or a file that is a symbolic link is left as it is. */
namespace olddays
{
/** The names of the files the logger writes into a day's folder. */
const juce::StringArray& ownFiles();

/** Keeps today (the local day named) and the keepDays - 1 days before it. Returns the number of
    day folders emptied of the logger's files; problem says what could not be removed. */
int remove (const juce::File& logFolder, const juce::String& today, int keepDays, juce::String& problem);
/** The restart record (tenths.csv) of the days before yesterday, which no restart needs: a
    day's is some 130 MB. Returns how many were removed. */
int removeRestartRecords (const juce::File& logFolder, const juce::String& today);
} // namespace olddays
