// `kestrava history`: the transfer history (or its trash), newest first, as lines or as the JSON
// the store keeps; reads the configuration folder without starting any network service.
#include <ostream>

#include "cli/commands.hpp"

namespace kestrava::cli {
namespace {

int runHistory(Invocation& inv) {
  auto args = ParseArgs(inv.args, {}, {"--json", "--trash"});
  if (auto rc = EndsBeforeRun(inv, kHistoryCommand, args)) return *rc;
  const bool json = args->Has("--json");
  const bool trash = args->Has("--trash");
  auto engine = OpenConfig(inv.global);
  if (!engine) return Failure(inv, engine.error().Text());
  auto store = (*engine)->History();
  const auto records = trash ? store->ListTrashed() : store->List();
  if (json) {
    std::vector<const quicktransfer::HistoryRecord*> ptrs;
    for (const auto& r : records) ptrs.push_back(&r);
    inv.out << quicktransfer::EncodeHistoryRecords(ptrs) << "\n";
    return kExitOK;
  }
  for (const auto& r : records) {
    inv.out << Printable(r.ID) << " " << Printable(r.State) << " " << (r.Outbound ? "out" : "in")
            << " " << Printable(r.PeerName) << " " << r.Items.size() << " " << r.TotalBytes;
    if (trash) inv.out << " " << r.DaysRemainingInTrash(common::RealClock()->NowMilli()) << "d";
    inv.out << "\n";
  }
  return kExitOK;
}

}  // namespace

const Command kHistoryCommand{
    "history", "history [--json] [--trash]",
    "List the transfer history, newest first.",
    "Prints one line per transfer: id, state, direction (in or out), peer name, number of\n"
    "items and total bytes. --trash lists the trash instead (each line ending with the days\n"
    "left before it is purged); --json prints the records as the history file keeps them.\n",
    runHistory};

}  // namespace kestrava::cli
