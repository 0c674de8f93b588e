/*
 * Builds the demo's HTML page in memory as one string and hands it to WriteText in a single call,
 * so nothing reaches the disk before the page is complete. A table of batch steps comes first,
 * then one section per quicklook in the order given. Names and texts from the caller go through
 * Escape, and raster and picture paths go through Relative first, so files under the page's folder
 * still resolve when that folder is moved.
 */
#include "tools/quelmodis/demo_index.h"

#include "tools/quelmodis/demo_drawing.h"
#include "tools/quelmodis/demo_settings.h"

namespace quel::cli {

namespace {

// The double quote is replaced as well because results also go into double-quoted attributes such
// as src and alt. A single quote passes unchanged.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The prefix ends in a slash so that base "out" does not match "output/a.png". "out/a.png" becomes
// "a.png", and a path outside the base comes back as it was.
std::string Relative(const std::string& base, const std::string& path) {
  const std::string prefix = base + "/";
  return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

}  // namespace

bool WriteIndexHtml(const std::string& path, const std::string& granule,
                    const std::vector<IndexRow>& steps, const std::vector<Quicklook>& looks,
                    std::string* error) {
  // A path without a slash gives the base ".", so a leading "./" is what Relative strips then.
  const auto slash = path.find_last_of('/');
  const std::string base = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string html =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>quelmodis demo: " +
      Escape(granule) +
      "</title>\n<style>body{font-family:sans-serif;margin:2em;background:#fafaf7}"
      "table{border-collapse:collapse;margin:0.5em 0}td,th{border:1px solid #bbb;padding:2px 8px;"
      "text-align:right}th{background:#eee}td.l{text-align:left}section{margin-bottom:2.5em}"
      "</style></head><body>\n<h1>Batch products of granule " +
      Escape(granule) +
      "</h1>\n<h2>Batch steps</h2>\n<table><tr><th>step</th><th>images</th>"
      "<th>products written</th><th>seconds</th></tr>\n";
  for (const IndexRow& row : steps) {
    html += "<tr><td class=\"l\">" + Escape(row.step) + "</td><td>" + std::to_string(row.images) +
            "</td><td>" + std::to_string(row.written) + "</td><td>" + FormatFixed(row.seconds, 2) +
            "</td></tr>\n";
  }
  html +=
      "</table>\n<p>Special values: 253 no data, 254 water, 255 cloud (the cloud and water "
      "mask blanks every product). Valid cells exclude them. In the gridded images 65535 marks "
      "the cells outside the swath.</p>\n";
  for (const Quicklook& q : looks) {
    const std::string file = Relative(base, q.raster);
    html += "<section><h2>" + Escape(q.title) + " &mdash; " + Escape(file) + "</h2>\n";
    html += "<p>Units: " + Escape(q.units) + "; " + std::to_string(q.columns) + " x " +
            std::to_string(q.rows) + " cells</p>\n<table><tr>";
    // Headings and values come from two passes over the same summary, so the columns line up
    // whichever fields a product has.
    for (const SummaryField& f : q.summary) html += "<th>" + Escape(f.first) + "</th>";
    html += "</tr>\n<tr>";
    for (const SummaryField& f : q.summary) html += "<td>" + Escape(f.second) + "</td>";
    html += "</tr></table>\n<img src=\"" + Escape(Relative(base, q.png)) + "\" alt=\"" +
            Escape(file) + "\"></section>\n";
  }
  html += "</body></html>\n";
  return WriteText(path, html, error);
}

}  // namespace quel::cli
