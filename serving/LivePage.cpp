#include "LivePage.h"

#include "feeds/DayTables.h"
#include "feeds/FeedTime.h"
#include "reporting/HtmlReport.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace livepage
{
namespace
{
    // The plug-in's meters: bars on dark panels, amber for momentary, teal for short-term.
    constexpr const char* pageStyles = R"(
:root { --bg: #0c0c0e; --panel: #141417; --track: #26262b; --text: #eceae6; --faint: #8a7d70;
        --accent: #e8b24c; --teal: #37b9a8; --fail: #d2453a; }
body { margin: 0; padding: 20px 28px; background: var(--bg); color: var(--text); font: 14px/1.4 "DejaVu Sans", Arial, sans-serif; }
.brand { color: var(--accent); font: bold 13px "DejaVu Sans Mono", monospace; letter-spacing: .12em; }
h1 { margin: 2px 0 14px; font-size: 22px; }
.meters { display: grid; grid-template-columns: repeat(auto-fit, minmax(220px, 1fr)); gap: 12px; }
.meter { background: var(--panel); border-radius: 8px; padding: 10px 14px; }
.meter .name { color: var(--faint); font: bold 11px "DejaVu Sans Mono", monospace; letter-spacing: .08em; }
.meter .value { font: bold 26px "DejaVu Sans Mono", monospace; margin: 2px 0 6px; }
.bar { height: 10px; background: var(--track); border-radius: 5px; position: relative; overflow: hidden; }
.bar > span { position: absolute; top: 0; bottom: 0; left: 0; width: 0; background: var(--accent); }
#short-term .bar > span { background: var(--teal); }
#correlation .bar > span { background: var(--teal); }
#alarms { margin: 14px 0; display: flex; flex-wrap: wrap; gap: 8px; }
#alarms span { padding: 3px 10px; border-radius: 12px; background: var(--panel); color: var(--faint); font: 12px "DejaVu Sans Mono", monospace; }
#alarms span.raised { background: var(--fail); color: #fff; font-weight: bold; }
canvas { width: 100%; height: 220px; background: var(--panel); border-radius: 8px; display: block; }
.note { color: var(--faint); } a { color: var(--teal); }
)";

    // Levels as the day's tables give them: two decimals, null for silence and for none.
    nlohmann::ordered_json level (double value)
    {
        return daytables::jsonNumber (value, 2);
    }
} // namespace

std::string html (const juce::String& feedName)
{
    const auto name = htmlreport::escape (feedName);
    juce::String page;
    page << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<meta http-equiv=\"Content-Security-Policy\" content=\"" << contentPolicy << "\">\n"
         << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" << name << ": KIV ZURUR live</title>\n<style>" << pageStyles
         << "</style>\n<script src=\"live.js\" defer></script>\n</head>\n<body>\n<div class=\"brand\">KIV ZURUR</div>\n<h1 id=\"feed\">" << name << "</h1>\n"
         << "<div class=\"meters\">\n";
    const char* meters[][2] = { { "momentary", "MOMENTARY (LUFS)" }, { "short-term", "SHORT-TERM (LUFS)" }, { "true-peak", "TRUE PEAK (dBTP)" }, { "correlation", "CORRELATION" } };
    for (const auto& m : meters)
        page << "<div class=\"meter\" id=\"" << m[0] << "\"><div class=\"name\">" << m[1] << "</div><div class=\"value\">&ndash;</div><div class=\"bar\"><span></span></div></div>\n";
    page << "</div>\n<div id=\"alarms\"></div>\n<canvas id=\"recent\" width=\"1200\" height=\"220\"></canvas>\n"
         << "<p class=\"note\" id=\"periods\"></p>\n<p class=\"note\">Momentary (amber) and short-term (teal) loudness over the last five minutes. "
         << "<a id=\"report\" href=\"\">The day's report</a> &middot; <a href=\"metrics\">metrics</a></p>\n<p class=\"note\" id=\"updated\"></p>\n</body>\n</html>\n";
    return page.toStdString();
}

const char* script()
{
    return R"JS("use strict";
// Reads now.json once a second and sets what the page shows; every text from the feed is set as
// text, never as markup.
const scale = (value, low, high) => Math.max(0, Math.min(1, (value - low) / (high - low)));
const shown = (value, places) => value === null ? "\u2013" : value.toFixed(places);
function meter(id, value, text, fraction) {
  const element = document.getElementById(id);
  element.querySelector(".value").textContent = text;
  element.querySelector(".bar > span").style.width = (100 * fraction) + "%";
}
function plot(recent) {
  const canvas = document.getElementById("recent"), g = canvas.getContext("2d");
  const w = canvas.width, h = canvas.height, top = 0, bottom = -60;
  g.clearRect(0, 0, w, h);
  g.strokeStyle = "#26262b"; g.lineWidth = 1;
  for (let level = top; level >= bottom; level -= 10) {
    const y = h * (1 - scale(level, bottom, top));
    g.beginPath(); g.moveTo(0, y); g.lineTo(w, y); g.stroke();
  }
  if (recent.length === 0) return;
  const end = recent[recent.length - 1][0], span = 300000;
  for (const [column, colour] of [[1, "#e8b24c"], [2, "#37b9a8"]]) {
    g.strokeStyle = colour; g.lineWidth = 2; g.beginPath();
    let drawing = false;
    for (const row of recent) {
      const x = w * (1 - (end - row[0]) / span), value = row[column];
      if (value === null) { drawing = false; continue; }
      const y = h * (1 - scale(value, bottom, top));
      if (drawing) g.lineTo(x, y); else g.moveTo(x, y);
      drawing = true;
    }
    g.stroke();
  }
}
async function update() {
  try {
    const response = await fetch("now.json", { cache: "no-store" });
    const now = await response.json();
    document.getElementById("feed").textContent = now.feed;
    meter("momentary", now.momentary_lufs, shown(now.momentary_lufs, 1), now.momentary_lufs === null ? 0 : scale(now.momentary_lufs, -60, 0));
    meter("short-term", now.short_term_lufs, shown(now.short_term_lufs, 1), now.short_term_lufs === null ? 0 : scale(now.short_term_lufs, -60, 0));
    const peaks = now.true_peak_dbtp.filter(p => p !== null), peak = peaks.length ? Math.max(...peaks) : null;
    // Mono and stereo show each channel's; a larger layout its highest, with the channel's name.
    const peakText = now.true_peak_dbtp.length <= 2 ? now.true_peak_dbtp.map(p => shown(p, 1)).join(" / ")
        : peak === null ? "-" : shown(peak, 1) + " " + now.channels[now.true_peak_dbtp.indexOf(peak)];
    meter("true-peak", peak, peakText, peak === null ? 0 : scale(peak, -60, 0));
    meter("correlation", now.correlation, shown(now.correlation, 2), now.correlation === null ? 0 : scale(now.correlation, -1, 1));
    const alarms = document.getElementById("alarms");
    alarms.replaceChildren(...Object.entries(now.alarms).map(([name, raised]) => {
      const tag = document.createElement("span");
      tag.textContent = name; tag.className = raised ? "raised" : ""; tag.dataset.alarm = name;
      return tag;
    }));
    document.getElementById("periods").textContent = "Integrated so far: hour " + shown(now.hour_integrated_lufs, 1) + " LUFS, day "
      + shown(now.day_integrated_lufs, 1) + " LUFS" + (now.programme === null ? "" : ", programme \u201c" + now.programme.title + "\u201d "
      + shown(now.programme.integrated_lufs, 1) + " LUFS");
    if (now.day !== null) document.getElementById("report").setAttribute("href", "days/" + encodeURIComponent(now.day) + "/report.html");
    document.getElementById("updated").textContent = "Logged until " + now.logged_until;
    plot(now.recent);
  } catch (error) {
    document.getElementById("updated").textContent = "No answer from the logger: " + error;
  }
}
update();
setInterval(update, 1000);
)JS";
}

std::string nowJson (const FeedNow& n)
{
    nlohmann::ordered_json now;
    now["feed"] = n.feedName.toStdString();
    now["logged_until"] = n.loggedUntilMs >= 0 ? nlohmann::ordered_json (feedtime::iso (n.loggedUntilMs).toStdString()) : nlohmann::ordered_json (nullptr);
    now["day"] = n.day.isEmpty() ? nlohmann::ordered_json (nullptr) : nlohmann::ordered_json (n.day.toStdString());
    now["momentary_lufs"] = level (n.momentaryLufs);
    now["short_term_lufs"] = level (n.shortTermLufs);
    now["true_peak_dbtp"] = nlohmann::ordered_json::array();
    now["channels"] = nlohmann::ordered_json::array();
    for (size_t ch = 0; ch < n.truePeakDbtp.size(); ++ch)
    {
        now["true_peak_dbtp"].push_back (level (n.truePeakDbtp[ch]));
        now["channels"].push_back (ch < static_cast<size_t> (n.channelNames.size()) ? n.channelNames[static_cast<int> (ch)].toStdString() : std::string());
    }
    now["correlation"] = level (n.correlation);
    if (n.surroundPair.isNotEmpty())
        now["surround_correlation"] = level (n.surroundCorrelation);
    const auto integrated = [&] (FeedNow::PeriodKind kind) { return level (n.periods[kind].open ? n.periods[kind].integratedLufs : FeedNow::none); };
    now["hour_integrated_lufs"] = integrated (FeedNow::hourPeriod);
    now["day_integrated_lufs"] = integrated (FeedNow::dayPeriod);
    const auto& programme = n.periods[FeedNow::programmePeriod];
    now["programme"] = ! programme.open ? nlohmann::ordered_json (nullptr)
                                        : nlohmann::ordered_json { { "title", programme.title.toStdString() }, { "integrated_lufs", level (programme.integratedLufs) } };
    nlohmann::ordered_json alarms = nlohmann::ordered_json::object();
    for (int a = 0; a < alarmCount; ++a)
        alarms[alarmName (static_cast<Alarm> (a))] = n.alarmRaised[static_cast<size_t> (a)];
    now["alarms"] = alarms;
    now["recent"] = nlohmann::ordered_json::array();
    for (const auto& s : n.recent)
        now["recent"].push_back ({ s.startMs, level (s.momentaryLufs), level (s.shortTermLufs) });
    return now.dump (-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
} // namespace livepage
