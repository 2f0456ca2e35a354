#pragma once

#include "feeds/AlarmWatch.h"
#include "measuring/DeliveryTarget.h"

#include <optional>
#include <string>
#include <vector>

/** kiv_log's command line, as read. */
struct LogOptions
{
    std::string input;             // a recording, a named pipe, or - for standard input
    std::vector<std::string> jack; // or the JACK ports to take the feed from
    std::string channelOrder;      // where the channels play (--channel-order); empty: as the input says
    std::string start;             // when the input's first sample was played; none: live
    std::string out = "log";
    std::string name;   // the feed's, for alarms
    std::string target; // a preset or a target file
    std::string onAlarm;
    std::string schedule;
    int keepDays = 0;               // none: all
    std::string listen;             // where to serve the live page and metrics; none: not served
    std::string dayReport;          // a day's folder whose report.html to write, instead of logging
    std::vector<std::string> soFar; // with it: the periods under way, as periods.csv rows
    AlarmSettings alarms;
    std::optional<DeliveryTarget> delivery; // read from `target`
};
