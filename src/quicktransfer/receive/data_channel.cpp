// The "/file" data channel: handshake and token claim, staging and hashing of every item as the
// frames arrive, verification at END, and the all-or-nothing placement into the receive folder.
#include "quicktransfer/receive/data_channel.hpp"

#include <boost/json.hpp>
#include <set>
#include <system_error>

#include "common/utf8.hpp"
#include "ksft/channel.hpp"
#include "quicktransfer/receive/receive_binding.hpp"
#include "quicktransfer/receive/receiver.hpp"
#include "quicktransfer/receive/staging_layout.hpp"
#include "quicktransfer/wire/stream_position.hpp"
#include "quicktransfer/wire/hash_ascii_hex.hpp"
#include "quicktransfer/wire/patterns.hpp"
#include "sysplatform/fsatomic/file_stat.hpp"
#include "sysplatform/fsatomic/keep_both.hpp"
#include "sysplatform/fsatomic/new_file.hpp"
#include "sysplatform/fsatomic/safe_replace.hpp"

namespace kestrava::quicktransfer {
namespace {

namespace fs = std::filesystem;
namespace fsatomic = sysplatform::fsatomic;
namespace json = boost::json;
using hs = HistoryState;
namespace reason = ksft::reason;

// Not a limit on how long a sender may stay quiet: takeFrame wakes after this long to check that
// the transfer is still authorised, then goes on waiting.
constexpr std::chrono::seconds kFramePoll{30};
constexpr std::chrono::seconds kCloseWait{2};
// Bounds writes to the peer and also waits for the disk writer: queueing a frame, and draining at
// END or before a staging is kept.
constexpr std::chrono::seconds kWriteWait{30};
constexpr std::chrono::milliseconds kRedrawEvery{90};
// Frames waiting for the disk: enough to ride out a slow write without holding much memory.
constexpr std::size_t kFramesInFlight = 4;

constexpr std::string_view kReasonStagingDir = "could not create staging directory";
constexpr std::string_view kReasonStagingOpen = "staging open failed";
constexpr std::string_view kReasonFolderStaging = "folder staging failed";
constexpr std::string_view kReasonFolderSubdir = "folder subdir failed";
constexpr std::string_view kReasonEmptyFile = "empty file create failed";
// Besides going out as a close reason, this text is compared in keepForResume, where an expired
// authorization counts as a lost connection.
constexpr std::string_view kReasonExpired = "transfer authorization expired";
constexpr std::string_view kReasonExtraPayload = "unexpected extra payload";
constexpr std::string_view kReasonDiskWrite = "disk write error";
constexpr std::string_view kReasonFolderWrite = "folder write error";
constexpr std::string_view kReasonRootMismatch = "root SHA-256 mismatch";
constexpr std::string_view kReasonItemMismatch = "item SHA-256 mismatch";
constexpr std::string_view kReasonInvalidText = "invalid UTF-8 text payload";
constexpr std::string_view kReasonCommit = "local commit failed";

// Mode 0644, which placeAll sets on a staged file just before it is moved into the receive folder.
constexpr fs::perms kFileMode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
constexpr fs::perms kDirMode = fs::perms::owner_all | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec;

// The close reason for a failed background write: its own, or a disk error for a writer that
// fell too far behind.
std::string writeFailure(const common::Error& e) {
  return e.IsDeadlineExceeded() ? std::string(kReasonDiskWrite) : e.Text();
}

}  // namespace

// Everything placed so far, undone in reverse on a failure: new items removed, replaced files
// restored from their backups.
struct DataChannel::placement {
  // Paths that did not exist before this transfer, in the order they were placed, so a rollback
  // may delete them outright.
  std::vector<fs::path> placed;
  std::vector<fsatomic::BackupHandle> backups;
  // Targets this transfer has taken so far; handed to PlaceKeepBoth so that items of one transfer
  // take each other's names into account.
  std::set<fs::path> claimed;
  std::map<std::string, fs::path> saved;

  // Best effort: an error on one path does not stop the rest from being undone. New items go
  // before backups are restored, so a deletion cannot hit a file that was just put back.
  void rollback() {
    std::error_code ec;
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) fs::remove_all(*it, ec);
    for (auto it = backups.rbegin(); it != backups.rend(); ++it) (void)it->Restore();
  }
};

// The state of one manifest item while its bytes arrive. Two threads share it: the channel's
// thread advances the hasher, textBuf and written, while the writer's jobs use the open files,
// folderIdx and folderFileRem until the writer is drained or gone.
struct DataChannel::itemSink {
  Manifest entry;
  // Absent for a lone item: the whole-content hash is its hash.
  std::optional<common::Sha256> hasher;
  std::string textBuf;
  std::optional<fsatomic::NewFile> fileHandle;
  fs::path fileTempPath;
  fs::path folderStage;
  std::vector<FolderEntry> folderFiles;
  std::size_t folderIdx = 0;
  std::optional<fsatomic::NewFile> folderFile;
  std::int64_t folderFileRem = 0;
  // Bytes handed out to this item by takeData, which may be ahead of what the writer has put on
  // disk.
  std::int64_t written = 0;

  // Closes the open files; false when one of them could not be written out completely.
  bool closeHandles() {
    // A failed close does not stop the other file from being closed. Both handles are cleared, so
    // a second call finds nothing open and returns true.
    bool ok = true;
    for (auto* h : {&fileHandle, &folderFile}) {
      if (!*h) continue;
      if (!(*h)->Close()) ok = false;
      h->reset();
    }
    return ok;
  }

  // Cuts the item's byte stream into its files, in the order of folderFiles. With files of 3 and 5
  // bytes, a chunk of 4 fills and closes the first, then opens the second with 1 byte, leaving
  // folderFileRem at 4 for the next call.
  bool writeFolder(std::span<const std::uint8_t> chunk) {
    while (!chunk.empty()) {
      if (!folderFile) {
        // Bytes beyond the last listed file mean that the entries add up to less than the item's
        // size.
        if (folderIdx >= folderFiles.size()) return false;
        const FolderEntry& e = folderFiles[folderIdx];
        auto created =
            fsatomic::NewFile::Create(folderStage / fsatomic::PathFromUTF8(e.Path), kFileMode);
        if (!created) return false;
        folderFile = std::move(*created);
        folderFileRem = e.SizeBytes;
      }
      const auto take = static_cast<std::size_t>(
          std::min<std::int64_t>(folderFileRem, static_cast<std::int64_t>(chunk.size())));
      if (!folderFile->Write(chunk.first(take))) return false;
      folderFileRem -= static_cast<std::int64_t>(take);
      chunk = chunk.subspan(take);
      if (folderFileRem == 0) {
        // A close can report a write that failed late, so the file counts as done only after it
        // succeeds.
        const bool closed = folderFile->Close().has_value();
        folderFile.reset();
        if (!closed) return false;
        ++folderIdx;
      }
    }
    return true;
  }
};

DataChannel::DataChannel(Receiver& receiver, WsConn conn) : r_(receiver), conn_(std::move(conn)) {}

DataChannel::~DataChannel() { release(); }

// The order matters: queued jobs refer to sinks_, so the writer goes first, and the sinks hold
// open files inside the staging folder, so they go before it.
void DataChannel::release() {
  writer_.reset();
  sinks_.clear();
  staging_.reset();
}

void DataChannel::Run() {
  conn_.SetReadLimit(ksft::kReceiverReadLimit);
  b_ = handshake();
  if (!b_) return;
  bool alreadyEnded = false;
  {
    // claimToken let go of this lock after marking the binding as streaming, so it may have ended
    // since. Reading the stage and installing the hook under one lock closes the gap: an end that
    // came before is seen here, and a later one finds the hook.
    std::lock_guard lock(b_->mu);
    alreadyEnded = b_->stage == BindingStage::kEnded;
    b_->cancelData = [conn = conn_]() mutable { conn.Abort(); };
  }
  // The channel forgets its cancel hook on the way out so the binding does not keep the
  // connection alive.
  struct CancelReset {
    receiveBinding& b;
    WsConn& conn;
    ~CancelReset() {
      {
        std::lock_guard lock(b.mu);
        b.cancelData = nullptr;
      }
      // Outside the lock, and on each way out of Run from here on, including after an orderly
      // close.
      conn.Abort();
    }
  } cancelReset{*b_, conn_};
  if (alreadyEnded) {
    r_.failDataBinding(b_, true);
    return;
  }
  {
    std::lock_guard lock(b_->mu);
    granted_ = b_->grantedOff;
  }
  // The reply names the offset at which the sender has to go on: takeData refuses a first frame
  // that starts anywhere else.
  json::object reply;
  reply[ksft::kKeyOK] = true;
  reply[ksft::kKeyAcceptedOffset] = granted_;
  reply[ksft::kKeyChunkSize] = ksft::kChunkSize;
  if (!conn_.WriteText(json::serialize(reply), common::DeadlineIn(kWriteWait))) {
    r_.failDataBinding(b_, true);
    return;
  }
  stream();
}

std::shared_ptr<receiveBinding> DataChannel::handshake() {
  auto policyClose = [this](std::string_view why) {
    (void)conn_.Close(ksft::kClosePolicyViolation, why, common::DeadlineIn(kCloseWait));
    return nullptr;
  };
  // The first message must be a text message within the size limit that arrives before the
  // deadline; a failure of any of these gets the same close reason.
  auto first = conn_.Read(common::DeadlineIn(r_.fileHandshakeDeadline_));
  if (!first || first->binary || first->data.size() > ksft::kHandshakeLimit) {
    return policyClose(reason::kInvalidHandshake);
  }
  std::string mode, role, token, transferId, manifestSha256;
  boost::system::error_code ec;
  json::value v = json::parse(first->Text(), ec);
  bool ok = !ec && v.is_object();
  // A missing or null key leaves the string empty for the later checks to judge. A value of
  // another type clears ok, which turns the remaining calls into no-ops and refuses the handshake.
  auto str = [&](std::string_view key, std::string& out) {
    if (!ok) return;
    const json::value* f = v.as_object().if_contains(key);
    if (!f || f->is_null()) return;
    if (!f->is_string()) {
      ok = false;
      return;
    }
    out = std::string(f->as_string());
  };
  str(ksft::kKeyMode, mode);
  str(ksft::kKeyRole, role);
  str(ksft::kKeyFileToken, token);
  str(ksft::kKeyTransferId, transferId);
  str(ksft::kKeyManifestSha256, manifestSha256);
  if (!ok || mode != ksft::kModeGuest || role != ksft::kRoleTransferClient) {
    return policyClose(reason::kInvalidGuestHandshake);
  }
  auto claimed = claimToken(token, transferId, manifestSha256);
  if (!claimed) return policyClose(reason::kGrantDenied);
  return claimed;
}

// Turns a token into its binding, or null. The caller sends one reason for every refusal, so the
// peer does not learn which check failed.
std::shared_ptr<receiveBinding> DataChannel::claimToken(std::string_view token,
                                                        std::string_view transferId,
                                                        std::string_view manifestSha256) {
  if (!IsSHA256Hex(token)) return nullptr;
  std::shared_ptr<receiveBinding> b;
  {
    // Lookup and removal happen under one lock, so two connections with the same token cannot both
    // get the binding. The token is spent even if a check below fails. This lock is released
    // before the binding's is taken, so the two are not held together.
    std::lock_guard lock(r_.mu_);
    auto it = r_.dataTokens_.find(hashASCIIHex(token));
    if (it == r_.dataTokens_.end()) return nullptr;
    b = it->second;
    r_.dataTokens_.erase(it);
  }
  std::lock_guard lock(b->mu);
  if (!b->session->RequireData(transferId, manifestSha256)) return nullptr;
  // The ids must match this binding's own offer, and no other channel may have claimed it. A token
  // presented exactly at tokenExpires is already too late.
  if (transferId != b->manifest.TransferID || manifestSha256 != b->digest ||
      receiveBinding::Claimed(b->stage) || !(r_.clock_->Now() < b->tokenExpires)) {
    return nullptr;
  }
  b->stage = BindingStage::kStreaming;
  b->tokenHash.clear();
  return b;
}

void DataChannel::stream() {
  std::int64_t approvedAt = 0;
  {
    // Copied once under the lock, so the whole transfer uses the folder and conflict decision that
    // stood when streaming began.
    std::lock_guard lock(b_->mu);
    receiveDir_ = b_->receiveDir;
    choice_ = b_->decision;
    if (b_->approvedAt) approvedAt = common::UnixMilli(*b_->approvedAt);
  }
  total_ = b_->manifest.SizeBytes;
  resume_ = b_->session->AsksResume();
  if (resume_) {
    // These index fields describe the transfer and come from its offer and approval; noteIndex and
    // keepForResume later fill in the offset, its hash and the times.
    index_.manifestSha256 = b_->digest;
    index_.transferId = b_->manifest.TransferID;
    index_.certSha256 = b_->session->SenderCertSHA256();
    index_.historyId = b_->historyID;
    index_.receiveDir = fsatomic::PathToUTF8(receiveDir_);
    index_.totalBytes = total_;
    index_.decision = choice_;
    index_.approvedAtMilli = approvedAt;
  }
  if (const Step end = streamSteps()) endWith(*end);
  release();
}

DataChannel::Step DataChannel::streamSteps() {
  // The sinks must be complete before the writer starts, because its jobs refer to elements of
  // sinks_, which must not be resized afterwards.
  if (Step failed = granted_ > 0 ? setUpResumedSinks() : setUpSinks()) return failed;
  // The files of the sinks belong to the writer's thread until it is drained; hashing, texts
  // and the distribution of the bytes stay here.
  writer_.emplace(kFramesInFlight);
  while (!finished_) {
    // An empty Step means go on; finishAndVerify sets finished_ to leave the loop without an
    // ending.
    if (Step end = takeFrame()) return end;
  }
  return std::nullopt;
}

// The channel ends itself here. With a close reason its cancel hook goes first, or revoking the
// binding would abort the connection before the close frame with the reason could be sent.
void DataChannel::endWith(const ending& end) {
  (void)keepForResume(end);
  // Keeping the staging comes before the binding is failed, since it reads the session's state and
  // records on the binding until when and from where the sender may resume. Without a reason there
  // is no close frame to protect, so the cancel hook can stay in place.
  if (end.reason.empty()) {
    r_.failDataBinding(b_, end.interrupted);
    return;
  }
  {
    std::lock_guard lock(b_->mu);
    b_->cancelData = nullptr;
  }
  r_.failDataBinding(b_, end.interrupted);
  (void)conn_.Close(ksft::kClosePolicyViolation, end.reason, common::DeadlineIn(kCloseWait));
}

DataChannel::Step DataChannel::setUpSinks() {
  auto created = StagingFolder::Create(receiveDir_);
  if (!created) return ending{false, std::string(kReasonStagingDir)};
  staging_.emplace(std::move(*created));
  sinks_.resize(ItemsOf(b_->manifest).size());
  for (std::size_t i = 0; i < sinks_.size(); ++i) {
    if (Step failed = setUpItem(i)) return failed;
  }
  return std::nullopt;
}

// A fresh sink. A resuming sender's texts are staged too, so that a kept staging holds every
// byte below its offset.
DataChannel::Step DataChannel::setUpItem(std::size_t index) {
  const std::span<const Manifest> items = ItemsOf(b_->manifest);
  itemSink& s = sinks_[index];
  s.entry = items[index];
  if (items.size() != 1) s.hasher.emplace();
  if (s.entry.Kind == ItemKind::kFolder) return setUpFolder(s, index);
  if (s.entry.Kind == ItemKind::kFile || (s.entry.Kind == ItemKind::kText && resume_)) {
    // While staged, the file is open to its owner alone; placeAll widens the mode before it is
    // moved.
    s.fileTempPath = StagedItemPath(staging_->Path(), index, s.entry.Kind);
    auto file =
        fsatomic::NewFile::Create(s.fileTempPath, fs::perms::owner_read | fs::perms::owner_write);
    if (!file) return ending{false, std::string(kReasonStagingOpen)};
    s.fileHandle = std::move(*file);
  }
  return std::nullopt;
}

DataChannel::Step DataChannel::setUpResumedSinks() {
  const auto failed = ending{false, std::string(kReasonStagingOpen)};
  std::optional<KeptStaging> kept;
  std::optional<ResumePoint> point;
  if (b_->resume) {
    // Moving out of an optional leaves it engaged, so both are reset as well. Under the lock this
    // lets a single channel take over the kept staging.
    std::lock_guard lock(b_->resume->mu);
    kept = std::move(b_->resume->kept);
    point = std::move(b_->resume->point);
    b_->resume->kept.reset();
    b_->resume->point.reset();
  }
  // The granted offset was already announced to the sender, so hash states for another offset
  // would be useless and the transfer fails instead.
  if (!kept || !point || point->offset != granted_) return failed;
  staging_.emplace(StagingFolder::Adopt(kept->dir, std::move(kept->lock)));
  index_.approvedAtMilli = std::max(index_.approvedAtMilli, kept->index.approvedAtMilli);
  // The whole-content hash goes on from its saved state, so the bytes already staged need not be
  // read again here.
  whole_ = std::move(point->whole);
  // Everything below the offset counts as received, acknowledged and written, which makes the next
  // frame due at exactly this position.
  count_ = lastAck_ = point->offset;
  writtenThrough_.store(count_);

  const std::span<const Manifest> items = ItemsOf(b_->manifest);
  std::vector<std::int64_t> sizes;
  for (const Manifest& m : items) sizes.push_back(m.SizeBytes);
  // With items of 10, 20 and 30 bytes and an offset of 15, this gives index 1 and 5 bytes within:
  // item 0 is complete, item 1 goes on at byte 5 and item 2 starts afresh.
  const StreamPosition at = LocateOffset(sizes, count_);
  sinks_.resize(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    itemSink& s = sinks_[i];
    if (i > at.index) {
      // Whatever a killed receiver wrote beyond its index goes; the item starts afresh.
      std::error_code ec;
      fs::remove_all(StagedItemPath(staging_->Path(), i, items[i].Kind), ec);
      if (Step bad = setUpItem(i)) return bad;
      continue;
    }
    s.entry = items[i];
    s.hasher = std::move(point->items[i]);
    if (items.size() != 1 && !s.hasher) s.hasher.emplace();
    s.textBuf = std::move(point->texts[i]);
    if (i < at.index) {
      // A full count makes takeData step past this item, while its paths stay set for placeAll.
      s.written = s.entry.SizeBytes;
      if (s.entry.Kind == ItemKind::kFile) s.fileTempPath = StagedItemPath(staging_->Path(), i, s.entry.Kind);
      if (s.entry.Kind == ItemKind::kFolder) {
        s.folderStage = StagedItemPath(staging_->Path(), i, s.entry.Kind);
        s.folderFiles = FolderFilesWithBytes(s.entry);
        s.folderIdx = s.folderFiles.size();
      }
      continue;
    }
    if (Step bad = continueItem(s, i, at.within)) return bad;
  }
  return std::nullopt;
}

// The item the granted offset falls in: its staged bytes cut back to `within` and opened to go
// on; for a folder, the file the offset falls in, with the files after it removed.
DataChannel::Step DataChannel::continueItem(itemSink& s, std::size_t index, std::int64_t within) {
  const auto failed = ending{false, std::string(kReasonStagingOpen)};
  s.written = within;
  const fs::path path = StagedItemPath(staging_->Path(), index, s.entry.Kind);
  const auto continueOrCreate = [](const fs::path& p, std::int64_t size)
      -> common::Result<fsatomic::NewFile> {
    std::error_code ec;
    // With nothing due yet, the file may not have been created before the break. With bytes due, a
    // missing file is left to Continue to deal with.
    if (size == 0 && !fs::exists(p, ec)) return fsatomic::NewFile::Create(p, kFileMode);
    return fsatomic::NewFile::Continue(p, size);
  };
  if (s.entry.Kind != ItemKind::kFolder) {
    if (s.entry.Kind == ItemKind::kFile || resume_) {
      s.fileTempPath = path;
      auto file = continueOrCreate(path, within);
      if (!file) return failed;
      s.fileHandle = std::move(*file);
    }
    return std::nullopt;
  }
  s.folderStage = path;
  s.folderFiles = FolderFilesWithBytes(s.entry);
  std::vector<std::int64_t> sizes;
  for (const FolderEntry& e : s.folderFiles) sizes.push_back(e.SizeBytes);
  // With files of 10 and 20 bytes and within at 14, the offset falls 4 bytes into the second file:
  // it is reopened there with folderFileRem at 16, and the first is left alone.
  const StreamPosition at = LocateOffset(sizes, within);
  s.folderIdx = at.index;
  for (std::size_t k = at.index; k < s.folderFiles.size(); ++k) {
    const fs::path file = path / fsatomic::PathFromUTF8(s.folderFiles[k].Path);
    if (k == at.index && at.within > 0) {
      auto opened = fsatomic::NewFile::Continue(file, at.within);
      if (!opened) return failed;
      s.folderFile = std::move(*opened);
      s.folderFileRem = s.folderFiles[k].SizeBytes - at.within;
      continue;
    }
    // Also removes the file at the offset itself when none of its bytes count; writeFolder creates
    // these files again when their bytes come.
    std::error_code ec;
    fs::remove(file, ec);
  }
  return std::nullopt;
}

// A folder item's staging: its subfolders and empty files now, its other files as bytes arrive.
DataChannel::Step DataChannel::setUpFolder(itemSink& s, std::size_t index) {
  s.folderStage = StagedItemPath(staging_->Path(), index, s.entry.Kind);
  std::error_code ec;
  fs::create_directories(s.folderStage, ec);
  if (!ec) fs::permissions(s.folderStage, kDirMode, ec);
  if (ec) return ending{false, std::string(kReasonFolderStaging)};
  // Files without bytes are not in this list and writeFolder would not reach them, which is why
  // the loop below creates them.
  s.folderFiles = FolderFilesWithBytes(s.entry);
  if (!s.entry.FolderEntries) return std::nullopt;
  for (const FolderEntry& e : *s.entry.FolderEntries) {
    const fs::path p = s.folderStage / fsatomic::PathFromUTF8(e.Path);
    if (e.Directory) {
      fs::create_directories(p, ec);
      if (ec) return ending{false, std::string(kReasonFolderSubdir)};
    } else if (e.SizeBytes == 0) {
      if (auto empty = fsatomic::NewFile::Create(p, kFileMode); !empty || !empty->Close()) {
        return ending{false, std::string(kReasonEmptyFile)};
      }
    }
  }
  return std::nullopt;
}

// Handles one message: an empty Step to go on, or the ending. The buffer comes from the writer, so
// a data frame can be queued for the disk without copying its payload.
DataChannel::Step DataChannel::takeFrame() {
  const std::string& transferId = b_->manifest.TransferID;
  const std::shared_ptr<WsMessage> held = writer_->Buffer();
  auto read = conn_.ReadInto(*held, common::DeadlineIn(kFramePoll));
  if (!read) {
    // A broken connection is an interruption without a reason, which is what lets keepForResume
    // treat it as resumable.
    if (!read.error().IsDeadlineExceeded()) return ending{true, ""};
    // A quiet sender: go on waiting while the transfer is still authorised.
    if (b_->session->RequireData(transferId, b_->digest)) return std::nullopt;
    return ending{true, std::string(kReasonExpired)};
  }
  if (!held->binary) return ending{false, std::string(reason::kOnlyBinary)};
  auto frame = ksft::Decode(held->data);
  if (!frame) return ending{false, std::string(reason::kMalformedFrame)};
  // Checked again for each frame, so bytes that arrive after the authorization ended are not taken
  // in.
  if (!b_->session->RequireData(transferId, b_->digest)) {
    return ending{true, std::string(kReasonExpired)};
  }
  if (frame->kind == ksft::Kind::Data) return takeData(held, *frame);
  if (frame->kind != ksft::Kind::End) return ending{false, std::string(reason::kUnexpectedKind)};
  return finishAndVerify(*frame);
}

DataChannel::Step DataChannel::takeData(const std::shared_ptr<WsMessage>& held,
                                        const ksft::Frame& frame) {
  const auto payload = frame.payload;
  const auto size = static_cast<std::int64_t>(payload.size());
  // Frames must follow each other without gap or overlap. Subtracting on the right avoids an
  // overflow: with total_ at 100 and count_ at 60, a payload of 50 is refused because 40 remain.
  if (frame.value != count_ || size > total_ - count_) {
    return ending{false, std::string(reason::kOutOfSequence)};
  }
  (void)b_->session->ExtendForData();
  whole_.Update(payload);
  // Texts and hashes here; the bytes of files as pieces of the message for the writer.
  struct piece {
    std::size_t sink;
    std::size_t offset;  // into the message's bytes
    std::size_t size;
  };
  std::vector<piece> pieces;
  // Pieces are kept as offsets into the message rather than pointers, because the job gets the
  // message passed to it when it runs.
  const auto base = static_cast<std::size_t>(payload.data() - held->data.data());
  for (std::size_t pos = 0; pos < payload.size();) {
    // Steps over finished items, including empty ones, which are complete from the start.
    while (current_ < sinks_.size() &&
           sinks_[current_].written >= sinks_[current_].entry.SizeBytes) {
      ++current_;
    }
    if (current_ == sinks_.size()) return ending{false, std::string(kReasonExtraPayload)};
    itemSink& s = sinks_[current_];
    // A frame may span items: 16 bytes arriving at the start of items of 10 and 20 bytes become a
    // piece of 10 for the first and a piece of 6 for the second.
    const auto take = static_cast<std::size_t>(std::min<std::int64_t>(
        s.entry.SizeBytes - s.written, static_cast<std::int64_t>(payload.size() - pos)));
    const auto chunk = payload.subspan(pos, take);
    if (s.hasher) s.hasher->Update(chunk);
    if (s.entry.Kind == ItemKind::kText) {
      s.textBuf.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    }
    if (s.entry.Kind != ItemKind::kText || s.fileHandle) {
      pieces.push_back(piece{current_, base + pos, take});
    }
    s.written += static_cast<std::int64_t>(take);
    count_ += static_cast<std::int64_t>(take);
    pos += take;
  }
  if (!pieces.empty()) {
    // The job carries its own end offset, since count_ may have moved on by the time it runs.
    auto job = [&sinks = sinks_, &through = writtenThrough_, end = count_,
                pieces](const WsMessage& m) -> std::string {
      const std::span<const std::uint8_t> bytes(m.data);
      for (const piece& p : pieces) {
        itemSink& s = sinks[p.sink];
        const auto chunk = bytes.subspan(p.offset, p.size);
        if (s.entry.Kind != ItemKind::kFolder) {
          if (!s.fileHandle->Write(chunk)) return std::string(kReasonDiskWrite);
        } else if (!s.writeFolder(chunk)) {
          return std::string(kReasonFolderWrite);
        }
      }
      // Stored after the last piece is written, so noteIndex does not name bytes that are still
      // waiting for the disk.
      through.store(end);
      return {};
    };
    // When the disk is slow, this wait holds back further reads and so slows the sender. The error
    // may also stem from an earlier job.
    if (auto queued = writer_->Submit(held, std::move(job), common::DeadlineIn(kWriteWait));
        !queued) {
      return ending{false, writeFailure(queued.error())};
    }
  }
  return noteProgressAndAck();
}

DataChannel::Step DataChannel::noteProgressAndAck() {
  bool redraw = false;
  bool progressEvent = false;
  {
    const common::TimePoint now = r_.clock_->Now();
    std::lock_guard lock(b_->mu);
    b_->acceptedOff = count_;
    if (now - b_->lastUINotify >= kRedrawEvery) {
      b_->lastUINotify = now;
      redraw = true;
    }
    // The last byte gets an event whatever the interval, so watchers see the transfer reach its
    // total.
    if (now - b_->lastProgressEvent >= kProgressEventInterval || count_ == total_) {
      b_->lastProgressEvent = now;
      progressEvent = true;
    }
  }
  // Published after the binding's lock is released, so receivers of the event do not run under it.
  if (progressEvent) {
    r_.publish(TransferProgress{b_->historyID, b_->session->SessionID(), Direction::kInbound,
                                count_, total_, r_.clock_->Now(), count_});
  }
  // The ack names bytes taken in, which may still be queued for the disk; the resume index tracks
  // the written ones separately.
  if (count_ - lastAck_ >= ksft::kAckInterval || count_ == total_) {
    r_.saveHistory(b_, hs::kRunning, count_, "");
    r_.notifyChange();
    std::array<std::uint8_t, ksft::kHeaderSize> ack{};
    (void)ksft::EncodeHeader(static_cast<int>(ksft::Kind::Ack), count_, 0, ack);
    if (!conn_.Write(true, ack, common::DeadlineIn(kWriteWait))) return ending{true, ""};
    lastAck_ = count_;
    if (resume_) noteIndex();
  } else if (redraw) {
    r_.notifyChange();
  }
  return std::nullopt;
}

void DataChannel::noteIndex() {
  // The hash state is cloned at this offset because the index needs the hash of exactly these
  // bytes, and whole_ will have moved on once they are written.
  ackPoints_.push_back(ackPoint{count_, whole_.Clone()});
  const std::int64_t through = writtenThrough_.load();
  std::optional<ackPoint> ready;
  // Takes the newest point already on disk and drops older ones. With points at 4, 8 and 12 and 9
  // bytes written, 8 is used and 12 waits for a later call.
  while (!ackPoints_.empty() && ackPoints_.front().offset <= through) {
    ready = std::move(ackPoints_.front());
    ackPoints_.pop_front();
  }
  // A complete stream is verified and placed next; it needs no index.
  if (!ready || ready->offset >= total_ || ready->offset <= index_.offset) return;
  auto prefix = ready->digest.FinishHex();
  if (!prefix) return;
  index_.offset = ready->offset;
  index_.prefixSha256 = *prefix;
  index_.keptAtMilli = r_.clock_->NowMilli();
  // A lost index only costs the bytes since the one before.
  (void)WriteKeptIndex(staging_->Path(), index_);
}

bool DataChannel::keepForResume(const ending& end) {
  // False here or below leaves the staging with the channel, to be dropped by release.
  if (!resume_ || !staging_ || !writer_) return false;
  const SessionState state = b_->session->State();
  KeepFacts facts;
  facts.asksResume = true;
  // Endings caused by the sender's data or by a local error are not interruptions and do not count
  // as a lost connection.
  facts.connectionLost = end.interrupted && (end.reason.empty() || end.reason == kReasonExpired);
  facts.cancelled = state == SessionState::kCancelled || state == SessionState::kRejected;
  {
    std::lock_guard lock(r_.mu_);
    // The receive folder may have been changed in the settings while this transfer went on with
    // its own copy.
    facts.folderChanged = r_.receiveDir_ != receiveDir_;
  }
  // Decided on what was taken in before waiting for the writer: a failure or a cancel drops.
  facts.offset = count_;
  facts.total = total_;
  if (DecideKeep(facts) != KeepVerdict::kKeep) return false;
  // Everything taken in is on disk once the writer has drained; otherwise the last index stands.
  std::int64_t offset = index_.offset;
  std::string prefix = index_.prefixSha256;
  // The hash of the full count is used only if the drain succeeds, so offset and prefix stay a
  // matching pair either way.
  if (writer_->Drain(common::DeadlineIn(kWriteWait))) {
    if (auto hex = whole_.Clone().FinishHex()) {
      offset = count_;
      prefix = *hex;
    }
  }
  // Judged again because the fallback offset may be lower than the count judged above.
  facts.offset = offset;
  facts.total = total_;
  if (DecideKeep(facts) != KeepVerdict::kKeep) return false;
  // The writer goes before the handles are closed, since its jobs use the same files.
  writer_.reset();
  for (itemSink& s : sinks_) {
    if (!s.closeHandles()) return false;
  }
  const std::int64_t now = r_.clock_->NowMilli();
  index_.offset = offset;
  index_.prefixSha256 = prefix;
  index_.keptAtMilli = now;
  index_.brokeAtMilli = now;
  // Without an index on disk the staged bytes cannot be matched to an offset later, so the staging
  // is not kept.
  if (!WriteKeptIndex(staging_->Path(), index_)) return false;
  KeptStaging kept;
  kept.dir = staging_->Path();
  kept.index = index_;
  // Keep hands over the folder's lock, so the staging stays claimed until the receiver has it.
  kept.lock = std::move(*staging_).Keep();
  staging_.reset();
  {
    std::lock_guard lock(b_->mu);
    b_->resumableUntil = now + std::chrono::milliseconds(kKeptStagingLifetime).count();
    // May be lower than count_: the sender has to send again what did not reach the disk.
    b_->acceptedOff = offset;
  }
  r_.keepStaging(std::move(kept));
  return true;
}

// Checks run from stream to items: length, disk, whole content, then each item. Nothing reaches
// the receive folder until the last one passes.
DataChannel::Step DataChannel::finishAndVerify(const ksft::Frame& frame) {
  auto failed = [](std::string_view why) { return ending{false, std::string(why)}; };
  if (frame.value != count_ || count_ != total_) return failed(reason::kIncompleteStream);
  // Once drained, the sinks' files belong to this thread again and can be closed below.
  if (auto written = writer_->Drain(common::DeadlineIn(kWriteWait)); !written) {
    return ending{false, writeFailure(written.error())};
  }
  const auto rootHex = whole_.FinishHex();
  if (!rootHex || *rootHex != b_->manifest.SHA256) return failed(kReasonRootMismatch);
  for (itemSink& s : sinks_) {
    if (!s.closeHandles()) return failed(kReasonDiskWrite);
    // A lone item has no hasher, so the whole-content hash is compared with its entry as well.
    const auto itemHex = s.hasher ? s.hasher->FinishHex() : rootHex;
    if (!itemHex || *itemHex != s.entry.SHA256) return failed(kReasonItemMismatch);
    if (s.entry.Kind == ItemKind::kText && !common::ValidUTF8(s.textBuf)) {
      return failed(kReasonInvalidText);
    }
  }
  if (!commit(*rootHex)) return failed(kReasonCommit);
  // The transfer is already committed, so a failure to send the end ack or the close frame does
  // not undo it.
  std::array<std::uint8_t, ksft::kHeaderSize> endAck{};
  (void)ksft::EncodeHeader(static_cast<int>(ksft::Kind::EndAck), count_, 0, endAck);
  (void)conn_.Write(true, endAck, common::DeadlineIn(kWriteWait));
  r_.notifyChange();
  (void)conn_.Close(ksft::kCloseNormal, ksft::kReasonDone, common::DeadlineIn(kCloseWait));
  finished_ = true;
  return std::nullopt;
}

common::Status DataChannel::commit(const std::string& rootSha256) {
  // Draining and hashing can take a while, so the authorization is checked once more before
  // anything is placed.
  if (auto ok = b_->session->RequireData(b_->manifest.TransferID, b_->digest); !ok) return ok;
  placement placed;
  if (auto ok = placeAll(placed); !ok) {
    placed.rollback();
    return ok;
  }
  // The session has the last word: if it refuses the commit, the items already placed are taken
  // back.
  if (auto ok = b_->session->Committed(total_, rootSha256); !ok) {
    placed.rollback();
    return ok;
  }
  // Backups are needed for a rollback until the session has accepted the commit; from here on
  // there is none.
  for (const auto& h : placed.backups) (void)h.Cleanup();

  std::vector<ReceivedText> texts;
  for (const itemSink& s : sinks_) {
    if (s.entry.Kind == ItemKind::kText)
      texts.push_back(ReceivedText{s.entry.TransferID, "", s.textBuf, {}});
  }
  r_.recordCommitted(b_, std::move(placed.saved), std::move(texts), total_);
  return common::Ok();
}

common::Status DataChannel::placeAll(placement& p) {
  for (itemSink& s : sinks_) {
    const Manifest& item = s.entry;
    // Texts are not placed as files, even when staged for a resume; commit passes them on from
    // textBuf.
    if (item.Kind == ItemKind::kText) continue;
    std::error_code ec;
    // Replacing applies to files alone. A folder is placed under a keep-both name even when the
    // decision was to replace.
    if (item.Kind == ItemKind::kFile && choice_ == ConflictDecision::kReplace) {
      fs::permissions(s.fileTempPath, kFileMode, ec);
      const fs::path target = receiveDir_ / fsatomic::PathFromUTF8(item.Name);
      auto handle = fsatomic::SafeReplaceFile(s.fileTempPath, target);
      if (!handle) return common::Fail(handle.error());
      // With nothing there before, the new file is ours alone to remove on a rollback.
      if (handle->BackupPath.empty()) p.placed.push_back(target);
      p.backups.push_back(*handle);
      p.claimed.insert(target);
      p.saved[item.TransferID] = target;
      continue;
    }
    const fs::path source = item.Kind == ItemKind::kFile ? s.fileTempPath : s.folderStage;
    if (item.Kind == ItemKind::kFile) fs::permissions(source, kFileMode, ec);
    // Stops at the first failure and leaves the undoing to commit, which is why each success is
    // recorded before the next item is tried.
    auto target = fsatomic::PlaceKeepBoth(source, receiveDir_, item.Name, p.claimed);
    if (!target) return common::Fail(target.error());
    p.placed.push_back(*target);
    p.claimed.insert(*target);
    p.saved[item.TransferID] = *target;
  }
  return common::Ok();
}

}  // namespace kestrava::quicktransfer
