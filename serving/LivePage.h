#pragma once

#include "feeds/FeedNow.h"

#include <string>

/** The live page a browser shows of the feed: its meters (momentary, short-term, true peak,
    correlation), its alarms and its last minutes of loudness, updated once a second from
    now.json without reloading, in the plug-in's look. Self-contained: its only script is its
    own (live.js, from the same server), it loads nothing else, and its content security policy
    forbids anything else. Text from outside (the feed's name, programme titles) is escaped in
    the page and set as text by the script. */
namespace livepage
{
/** The content security policy every page of the server is sent with. */
constexpr const char* contentPolicy = "default-src 'none'; script-src 'self'; connect-src 'self'; style-src 'unsafe-inline'; img-src 'self' data:; "
                                      "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

std::string html (const juce::String& feedName);
const char* script();

/** The readings the page shows, as JSON: levels of silence and readings there are none of as
    null, the last minutes as [ms, momentary, short-term] a second. */
std::string nowJson (const FeedNow& now);
} // namespace livepage
