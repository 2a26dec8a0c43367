// Cells of the history table and their alignment by the characters a terminal shows.
#include "cli/history_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "cli/commands.hpp"
#include "common/format_bytes.hpp"
#include "common/utf8.hpp"

namespace kestrava::cli {
namespace {

// Builds the table in two passes: every cell first becomes a string, then each column is widened
// to its longest cell and the lines are written. Width is counted in decoded characters, not
// bytes, so "é", two bytes in UTF-8, takes one column. The heading is an ordinary row in both
// passes, so its cells must match the record rows in number and order.
std::size_t shownWidth(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); ++n) {
    std::size_t len = 1;
    (void)common::DecodeRune(s, pos, len);
    // Moving on by at least one byte keeps the loop from hanging if the decoder reports a length
    // of 0.
    pos += std::max<std::size_t>(len, 1);
  }
  return n;
}

std::string whatMoved(const quicktransfer::HistoryRecord& r) {
  if (r.Items.size() == 1) return Printable(r.Items[0].Name);
  return fmt::format("{} items", r.Items.size());
}

}  // namespace

std::tm LocalTime(std::int64_t unixMilli) {
  const std::time_t secs = static_cast<std::time_t>(unixMilli / 1000);
  // The command prints from one thread; std::localtime's shared buffer is copied at once.
  const std::tm* t = std::localtime(&secs);
  // A time that cannot be converted gives a null pointer; the zeroed value then prints as
  // "1900-01-00 00:00".
  return t ? *t : std::tm{};
}

std::string FormatHistoryTable(const std::vector<quicktransfer::HistoryRecord>& records,
                               const LocalTimeFn& localTime, std::optional<std::int64_t> trashNow,
                               std::optional<std::int64_t> now) {
  if (records.empty()) return "no transfers yet\n";
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"DATE", "DIRECTION", "PEER", "ITEMS", "SIZE", "STATE"});
  if (trashNow) rows.back().push_back("DAYS LEFT");
  rows.back().push_back("REASON");
  std::vector<const quicktransfer::HistoryRecord*> sorted;
  for (const auto& r : records) sorted.push_back(&r);
  // Pointers are sorted, so the caller's list stays as it is and no record is copied. Records with
  // equal times keep their incoming order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
    return a->UpdatedAtMilli > b->UpdatedAtMilli;
  });
  for (const auto* r : sorted) {
    const std::tm t = localTime(r->UpdatedAtMilli);
    std::vector<std::string> row = {
        fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                    t.tm_hour, t.tm_min),
        r->Outbound ? "sent" : "received",
        r->PeerName.empty() ? "-" : Printable(r->PeerName),
        whatMoved(*r),
        common::FormatBytes(r->TotalBytes),
        Printable(r->StateText()) + (now && r->Resumable(*now) ? " (resumable)" : "")};
    // Same condition and same place as the DAYS LEFT heading; `widths` is sized by the heading, so
    // an extra cell here would index past it.
    if (trashNow) row.push_back(std::to_string(r->DaysRemainingInTrash(*trashNow)));
    row.push_back(Printable(r->ErrorMessage));
    rows.push_back(std::move(row));
  }
  std::vector<std::size_t> widths(rows.front().size(), 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], shownWidth(row[i]));
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Under the nine-character heading DIRECTION, "sent" gets 9 - 4 + 2 = 7 spaces. The
      // subtraction cannot wrap, because the width is the maximum over these same cells.
      if (i + 1 < row.size()) line.append(widths[i] - shownWidth(row[i]) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

}  // namespace kestrava::cli
