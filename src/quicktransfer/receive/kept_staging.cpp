// Kept staging: the index beside the staged bytes, the keep and drop rules, and the sweep that
// tells kept folders from a crash's leftovers.
#include "quicktransfer/receive/kept_staging.hpp"

#include <algorithm>
#include <boost/json.hpp>
#include <fstream>
#include <numeric>
#include <sstream>
#include <system_error>

#include "common/json_fields.hpp"
#include "common/random.hpp"
#include "quicktransfer/receive/receiver.hpp"
#include "quicktransfer/receive/staging_folder.hpp"
#include "quicktransfer/wire/patterns.hpp"
#include "sysplatform/fsatomic/atomic_write.hpp"
#include "sysplatform/fsatomic/file_stat.hpp"

namespace kestrava::quicktransfer {
namespace {

namespace fs = std::filesystem;
namespace fsatomic = sysplatform::fsatomic;
namespace json = boost::json;

constexpr std::int64_t kIndexVersion = 1;
// Bounds what readIndex loads into memory, whatever lies in the folder under the index's name.
constexpr std::uintmax_t kIndexSizeLimit = 64 * 1024;

std::int64_t millis(std::chrono::milliseconds d) { return d.count(); }

// A missing, oversized, unreadable or invalid index all come back as a failure, which SweepStaging
// answers by removing the folder.
common::Result<KeptIndex> readIndex(const fs::path& dir) {
  const fs::path file = dir / fsatomic::PathFromUTF8(std::string(kKeptIndexName));
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec || size > kIndexSizeLimit) return common::Fail("no kept index");
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) return common::Fail("kept index unreadable");
  return DecodeKeptIndex(text.str());
}

}  // namespace

// The keys and value types here must stay in step with DecodeKeptIndex; a change that old readers
// would misread needs a new kIndexVersion, since the decoder accepts only an equal one.
std::string EncodeKeptIndex(const KeptIndex& k) {
  json::object o;
  o["v"] = kIndexVersion;
  o["manifestSha256"] = k.manifestSha256;
  o["transferId"] = k.transferId;
  o["certSha256"] = k.certSha256;
  o["historyId"] = k.historyId;
  o["receiveDir"] = k.receiveDir;
  o["totalBytes"] = k.totalBytes;
  o["offset"] = k.offset;
  o["prefixSha256"] = k.prefixSha256;
  o["decision"] = ConflictDecisionText(k.decision);
  o["approvedAtMilli"] = k.approvedAtMilli;
  o["keptAtMilli"] = k.keptAtMilli;
  o["brokeAtMilli"] = k.brokeAtMilli;
  return json::serialize(o);
}

common::Result<KeptIndex> DecodeKeptIndex(std::string_view text) {
  auto o = common::ParseJSONObject(text);
  if (!o) return common::Fail("kept index is not a JSON object");
  KeptIndex k;
  std::int64_t version = 0;
  std::string decision;
  const auto need = [&](std::string_view key) { return o->contains(key); };
  // Presence is checked before any value is read, so that a missing key is reported by its name.
  // The certificate and the three times are not in this list.
  for (std::string_view key : {"v", "manifestSha256", "transferId", "historyId", "receiveDir",
                               "totalBytes", "offset", "prefixSha256", "decision"}) {
    if (!need(key)) return common::Fail("kept index lacks " + std::string(key));
  }
  if (!common::ReadInt64Field(*o, "v", version) ||
      !common::ReadStringField(*o, "manifestSha256", k.manifestSha256) ||
      !common::ReadStringField(*o, "transferId", k.transferId) ||
      !common::ReadStringField(*o, "certSha256", k.certSha256) ||
      !common::ReadStringField(*o, "historyId", k.historyId) ||
      !common::ReadStringField(*o, "receiveDir", k.receiveDir) ||
      !common::ReadInt64Field(*o, "totalBytes", k.totalBytes) ||
      !common::ReadInt64Field(*o, "offset", k.offset) ||
      !common::ReadStringField(*o, "prefixSha256", k.prefixSha256) ||
      !common::ReadStringField(*o, "decision", decision) ||
      !common::ReadInt64Field(*o, "approvedAtMilli", k.approvedAtMilli) ||
      !common::ReadInt64Field(*o, "keptAtMilli", k.keptAtMilli) ||
      !common::ReadInt64Field(*o, "brokeAtMilli", k.brokeAtMilli)) {
    return common::Fail("kept index has a field of the wrong type");
  }
  const auto parsedDecision = ConflictDecisionFromText(decision);
  // The offset must leave something on both sides: with a total of 100, only 1 to 99 pass, the
  // same range DecideKeep accepts. An empty certificate is valid and marks an anonymous sender.
  if (version != kIndexVersion || !IsSHA256Hex(k.manifestSha256) ||
      !IsSHA256Hex(k.prefixSha256) || (!k.certSha256.empty() && !IsSHA256Hex(k.certSha256)) ||
      k.offset <= 0 || k.offset >= k.totalBytes || !parsedDecision ||
      *parsedDecision == ConflictDecision::kCancel) {
    return common::Fail("kept index holds values that cannot be");
  }
  k.decision = *parsedDecision;
  return k;
}

common::Status WriteKeptIndex(const fs::path& stagingDir, const KeptIndex& index) {
  const fs::path target = stagingDir / fsatomic::PathFromUTF8(std::string(kKeptIndexName));
  // The temporary file sits in the same folder as the target, so the rename stays within one file
  // system and can replace the old index in one step.
  const fs::path tmp = stagingDir / fsatomic::PathFromUTF8(std::string(kKeptIndexName) + ".tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << EncodeKeptIndex(index);
    // Closed before the test, so that an error in flushing the last buffered bytes still shows in
    // the stream's state and the old index is left in place.
    out.close();
    if (!out) return common::Fail("write " + fsatomic::PathToUTF8(tmp) + " failed");
  }
  std::error_code ec;
  fs::permissions(tmp, fsatomic::kPrivateFileMode, ec);
  fs::rename(tmp, target, ec);
  if (ec) return common::Fail("rename " + fsatomic::PathToUTF8(tmp) + ": " + ec.message());
  return common::Ok();
}

// An empty path means nothing is held. Clearing it after the removal makes a second call do
// nothing.
void DropKeptStaging(KeptStaging& kept) {
  if (kept.dir.empty()) return;
  RemoveHeldFolder(kept.dir, kept.lock);
  kept.dir.clear();
}

// The order of the tests picks the verdict when several apply: a transfer cancelled at offset 0
// reports kNotABreak, not kNothingStaged.
KeepVerdict DecideKeep(const KeepFacts& f) {
  if (!f.asksResume) return KeepVerdict::kNoResume;
  if (!f.connectionLost || f.cancelled) return KeepVerdict::kNotABreak;
  if (f.offset <= 0 || f.offset >= f.total) return KeepVerdict::kNothingStaged;
  if (f.folderChanged) return KeepVerdict::kFolderChanged;
  return KeepVerdict::kKeep;
}

std::string_view KeepVerdictText(KeepVerdict v) {
  switch (v) {
    case KeepVerdict::kKeep:
      return "kept for resuming";
    case KeepVerdict::kNoResume:
      return "the sender does not resume";
    case KeepVerdict::kNothingStaged:
      return "nothing to keep";
    case KeepVerdict::kNotABreak:
      return "the transfer failed or was cancelled";
    case KeepVerdict::kFolderChanged:
      return "the receive folder changed";
  }
  return "";
}

// The limit itself counts as expired: a break at 0 is past its lifetime from 86,400,000 ms on.
bool KeptExpired(const KeptIndex& kept, std::int64_t nowMilli) {
  return nowMilli - kept.BrokeAt() >= millis(kKeptStagingLifetime);
}

// A volume of 100 GiB gives a cap of 25 GiB; from 256 GiB upwards the fixed 64 GiB applies.
std::int64_t KeptStagingCap(std::int64_t volumeBytes) {
  if (volumeBytes <= 0) return kKeptStagingCapBytes;
  return std::min(kKeptStagingCapBytes, volumeBytes / kKeptStagingVolumeShare);
}

std::vector<std::size_t> EvictForKeep(const std::vector<const KeptIndex*>& kept,
                                      std::int64_t incomingBytes, std::int64_t capBytes) {
  std::vector<std::size_t> order(kept.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The newcomer can't fit even in an empty store. The extra position kept.size() stands for it,
  // so a caller must tell it apart before using the positions to index into `kept`.
  if (incomingBytes > capBytes) {
    order.push_back(kept.size());
    return order;
  }
  // Sorts positions rather than entries, since the result refers to the caller's order. Entries
  // with equal break times go in the order they were given.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return kept[a]->BrokeAt() < kept[b]->BrokeAt();
  });
  // Both totals start with the newcomer included. With a cap of 100, an incoming 30 and kept
  // offsets of 40, 30 and 20 from oldest to newest, the sum is 120; dropping the oldest leaves 80
  // and ends the loop. Eight small entries also lose one, because the newcomer makes nine.
  std::int64_t bytes = incomingBytes;
  for (const KeptIndex* k : kept) bytes += k->offset;
  std::size_t count = kept.size() + 1;
  std::vector<std::size_t> out;
  for (std::size_t i : order) {
    if (bytes <= capBytes && count <= kMaxKeptStaging) break;
    out.push_back(i);
    bytes -= kept[i]->offset;
    --count;
  }
  return out;
}

// The approval time serves only as a yes or no; the window runs from the break. A transfer
// approved an hour ago that broke nine minutes ago passes, and so does one at exactly ten minutes.
// Staging without a certificate never passes, even where MayResume lets it continue.
bool ApprovesAgain(const KeptIndex& kept, std::string_view sessionCert, std::int64_t nowMilli) {
  return kept.approvedAtMilli > 0 && !kept.certSha256.empty() && kept.certSha256 == sessionCert &&
         nowMilli - kept.BrokeAt() <= millis(kResumeApprovalWindow);
}

bool MayResume(const KeptIndex& kept, bool asksResume, std::string_view sessionCert) {
  return asksResume && (kept.certSha256.empty() || kept.certSha256 == sessionCert);
}

// A check still running grants 0 just like a failed one, so the stream then starts from the
// beginning.
std::int64_t GrantedOffset(bool asksResume, KeptCheck check, std::int64_t keptOffset) {
  return asksResume && check == KeptCheck::kGood ? keptOffset : 0;
}

std::vector<KeptStaging> SweepStaging(const fs::path& receiveDir, std::int64_t nowMilli) {
  std::vector<KeptStaging> kept;
  std::error_code ec;
  fs::directory_iterator it(receiveDir, ec);
  // A receive folder that can't be listed yields nothing kept and nothing removed.
  if (ec) return kept;
  const std::string dirText = fsatomic::PathToUTF8(receiveDir);
  for (const auto& entry : it) {
    const std::string name = fsatomic::PathToUTF8(entry.path().filename());
    if (!name.starts_with(kStagingPrefix)) continue;
    std::error_code typeEc;
    // The link test comes first because is_directory follows links, and a link to a directory
    // would otherwise be taken for a staging folder.
    if (entry.is_symlink(typeEc) || !entry.is_directory(typeEc)) continue;
    KeptStaging k;
    // The lock is taken before the index is read, so the decision to keep or remove is made while
    // no other holder can be working in the folder.
    auto outcome = fsatomic::FolderLock::TryAcquire(entry.path(), k.lock);
    // A held folder belongs to a live receive; one that cannot be checked is left alone too.
    if (!outcome || *outcome != fsatomic::LockOutcome::kAcquired) continue;
    auto index = readIndex(entry.path());
    // The recorded receive folder must equal this one as text, so staging that was moved or copied
    // here from another receive folder is removed.
    if (!index || index->receiveDir != dirText || KeptExpired(*index, nowMilli)) {
      RemoveHeldFolder(entry.path(), k.lock);
      continue;
    }
    k.dir = entry.path();
    k.index = std::move(*index);
    // The lock moves along with the entry, so the folder stays held without a gap from the check
    // to the caller.
    kept.push_back(std::move(k));
  }
  return kept;
}

}  // namespace kestrava::quicktransfer
