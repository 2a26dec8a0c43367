// `kestrava history`: the transfer history (or its trash), newest first, as lines or as the JSON
// the store keeps; reads the configuration folder without starting any network service.
#include <ostream>

#include "cli/commands.hpp"
#include "cli/history_table.hpp"

namespace kestrava::cli {
namespace {

// Reads the history or the trash from the configuration folder and prints it either as JSON or as
// a table. Parsing comes first, and a code from EndsBeforeRun ends the command before the folder
// is read. The two outputs differ in order: JSON keeps the one the engine returned, while the
// table sorts for itself.
int runHistory(Invocation& inv) {
  auto args = ParseArgs(inv.args, {}, {"--json", "--trash"});
  if (auto rc = EndsBeforeRun(inv, kHistoryCommand, args)) return *rc;
  const bool json = args->Has("--json");
  const bool trash = args->Has("--trash");
  auto engine = ReadConfig(inv.global);
  if (!engine) return Failure(inv, engine.error().Text());
  const auto records = trash ? (*engine)->TrashedRecords() : (*engine)->HistoryRecords();
  if (json) {
    // These pointers refer to elements of `records`, which must stay alive and unchanged until the
    // encoding is finished.
    std::vector<const quicktransfer::HistoryRecord*> ptrs;
    for (const auto& r : records) ptrs.push_back(&r);
    inv.out << quicktransfer::EncodeHistoryRecords(ptrs) << "\n";
    return kExitOK;
  }
  // One clock reading serves both arguments, so the days left and the resumable mark are judged at
  // the same instant.
  const std::int64_t now = common::RealClock()->NowMilli();
  inv.out << FormatHistoryTable(records, LocalTime, trash ? std::optional<std::int64_t>(now) : std::nullopt,
                                now);
  return kExitOK;
}

}  // namespace

const Command kHistoryCommand{
    "history", "history [--json] [--trash]",
    "List the transfer history, newest first.",
    "Prints a table, newest first: local date and time, direction (sent or received), peer,\n"
    "the item's name or the number of items, size, state (\"INTERRUPTED (resumable)\" while the\n"
    "verified part of a broken transfer is kept) and the reason of a failure. --trash\n"
    "lists the trash instead, with the days left before it is purged; --json prints the\n"
    "records as the history file keeps them, for scripts. Works while the engine runs.\n",
    runHistory};

}  // namespace kestrava::cli
