// The "/file" data channel: handshake and token claim, staging and hashing of every item as the
// frames arrive, verification at END, and the all-or-nothing placement into the receive folder.
#include <boost/json.hpp>
#include <optional>
#include <set>
#include <system_error>

#include "common/random.hpp"
#include "common/sha256.hpp"
#include "common/utf8.hpp"
#include "ksft/channel.hpp"
#include "ksft/frame.hpp"
#include "quicktransfer/receive/receive_binding.hpp"
#include "quicktransfer/receive/receiver.hpp"
#include "quicktransfer/receive/staging_folder.hpp"
#include "quicktransfer/receive/write_behind.hpp"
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

// A read that waits this long makes the loop check the authorisation again; it does not by itself
// end the upload.
constexpr std::chrono::seconds kFramePoll{30};
constexpr std::chrono::seconds kCloseWait{2};
constexpr std::chrono::seconds kWriteWait{30};
// Speed is measured over at least this span, so that single frames arriving in bursts do not make
// it jump.
constexpr std::chrono::milliseconds kSpeedSampleEvery{200};
constexpr std::chrono::milliseconds kRedrawEvery{90};
// Frames waiting for the disk: enough to ride out a slow write without holding much memory.
constexpr std::size_t kFramesInFlight = 4;

// These texts travel to the sender in the close frame. WebSocket allows a close reason 123 bytes
// at most, so keep them short.
constexpr std::string_view kReasonStagingDir = "could not create staging directory";
constexpr std::string_view kReasonStagingOpen = "staging open failed";
constexpr std::string_view kReasonFolderStaging = "folder staging failed";
constexpr std::string_view kReasonFolderSubdir = "folder subdir failed";
constexpr std::string_view kReasonEmptyFile = "empty file create failed";
constexpr std::string_view kReasonExpired = "transfer authorization expired";
constexpr std::string_view kReasonExtraPayload = "unexpected extra payload";
constexpr std::string_view kReasonDiskWrite = "disk write error";
constexpr std::string_view kReasonFolderWrite = "folder write error";
constexpr std::string_view kReasonRootMismatch = "root SHA-256 mismatch";
constexpr std::string_view kReasonItemMismatch = "item SHA-256 mismatch";
constexpr std::string_view kReasonInvalidText = "invalid UTF-8 text payload";
constexpr std::string_view kReasonCommit = "local commit failed";

// Mode 0644, for files as they appear in the receive folder; lone files are staged with owner
// access only until the commit.
constexpr fs::perms kFileMode = fs::perms::owner_read | fs::perms::owner_write |
                                fs::perms::group_read | fs::perms::others_read;
constexpr fs::perms kDirMode = fs::perms::owner_all | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec;

// The close reason for a failed background write: its own, or a disk error for a writer that
// fell too far behind.
std::string writeFailure(const common::Error& e) {
  return e.IsDeadlineExceeded() ? std::string(kReasonDiskWrite) : e.Text();
}

}  // namespace

// What is held for one item of the manifest while its bytes arrive. The connection's thread uses
// the hasher, textBuf and written; the file and folder handles and their counters belong to the
// writer's thread until it is drained. Keep that split when adding a field, as no lock guards
// these.
struct Receiver::itemSink {
  Manifest entry;
  // Absent for a lone item: the whole-content hash is its hash.
  std::optional<common::Sha256> hasher;
  std::string textBuf;
  std::optional<fsatomic::NewFile> fileHandle;
  fs::path fileTempPath;
  fs::path folderStage;
  // Holds just the files that have content, in manifest order. Directories and empty files are
  // created before the stream starts, since no bytes arrive for them.
  std::vector<FolderEntry> folderFiles;
  std::size_t folderIdx = 0;
  std::optional<fsatomic::NewFile> folderFile;
  std::int64_t folderFileRem = 0;
  // Bytes dealt out to this item by the connection's thread; some may still be waiting for the
  // disk.
  std::int64_t written = 0;

  // Closes the open files; false when one of them could not be written out completely.
  bool closeHandles() {
    bool ok = true;
    for (auto* h : {&fileHandle, &folderFile}) {
      if (!*h) continue;
      // The result matters because a write error may show only on closing. The loop goes on after
      // a failure so that both handles are released.
      if (!(*h)->Close()) ok = false;
      h->reset();
    }
    return ok;
  }

  // Cuts the folder's continuous bytes into its files, keeping the position between calls. With
  // files of 3 and 5 bytes, a chunk of 4 completes the first file and puts 1 byte into the second,
  // leaving folderFileRem at 4 for the next chunk.
  bool writeFolder(std::span<const std::uint8_t> chunk) {
    while (!chunk.empty()) {
      if (!folderFile) {
        if (folderIdx >= folderFiles.size()) return false;
        const FolderEntry& e = folderFiles[folderIdx];
        // Each file is created when its first byte arrives and closed with its last, so a folder
        // of many files holds one handle open at a time.
        auto created = fsatomic::NewFile::Create(
            folderStage / fsatomic::PathFromUTF8(e.Path), kFileMode);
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
        const bool closed = folderFile->Close().has_value();
        folderFile.reset();
        if (!closed) return false;
        ++folderIdx;
      }
    }
    return true;
  }
};

// Runs one data connection: a text handshake, the claim of the token, the cancel hook, the answer
// and then the upload. Until the claim succeeds, a failure only closes the connection and no
// transfer is affected; after it, a failure also ends the binding.
void Receiver::handleFile(WsConn conn) {
  conn.SetReadLimit(ksft::kReceiverReadLimit);
  auto policyClose = [&conn](std::string_view why) {
    (void)conn.Close(ksft::kClosePolicyViolation, why, common::DeadlineIn(kCloseWait));
  };

  auto first = conn.Read(common::DeadlineIn(fileHandshakeDeadline_));
  if (!first || first->binary || first->data.size() > ksft::kHandshakeLimit) {
    policyClose(reason::kInvalidHandshake);
    return;
  }
  std::string mode, role, token, transferId, manifestSha256;
  {
    boost::system::error_code ec;
    json::value v = json::parse(first->Text(), ec);
    bool ok = !ec && v.is_object();
    auto str = [&](std::string_view key, std::string& out) {
      if (!ok) return;
      const json::value* f = v.as_object().if_contains(key);
      // A missing or null field leaves its string empty, and the checks that follow refuse it
      // where a value is needed. A field of another type fails the whole handshake.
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
      policyClose(reason::kInvalidGuestHandshake);
      return;
    }
  }
  auto claimed = claimDataToken(token, transferId, manifestSha256);
  // All failed claims get the same reason, so the sender is not told whether the token was
  // unknown, expired or meant for another transfer.
  if (!claimed) {
    policyClose(reason::kGrantDenied);
    return;
  }
  const std::shared_ptr<receiveBinding> b = *claimed;
  bool alreadyRevoked = false;
  {
    std::lock_guard lock(b->mu);
    // Reading the flag and setting the hook under one lock leaves no gap: a revocation either came
    // earlier and is seen here, or comes later and finds the hook to abort the connection.
    alreadyRevoked = b->revoked;
    b->cancelData = [conn]() mutable { conn.Abort(); };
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
      // Runs on every return, after any close frame has been sent, and with the binding's lock
      // already let go.
      conn.Abort();
    }
  } cancelReset{*b, conn};
  if (alreadyRevoked) {
    failDataBinding(b, true);
    return;
  }

  json::object reply;
  reply[ksft::kKeyOK] = true;
  reply[ksft::kKeyAcceptedOffset] = 0;
  reply[ksft::kKeyChunkSize] = ksft::kChunkSize;
  if (!conn.WriteText(json::serialize(reply), common::DeadlineIn(kWriteWait))) {
    failDataBinding(b, true);
    return;
  }
  streamUpload(conn, b);
}

// Exchanges a token for its binding, once. The table lookup needs mu_ and the checks need the
// binding's own lock; the first is let go before the second is taken.
common::Result<std::shared_ptr<receiveBinding>> Receiver::claimDataToken(
    std::string_view token, std::string_view transferId, std::string_view manifestSha256) {
  if (!IsSHA256Hex(token)) return common::Fail("invalid file token");
  std::shared_ptr<receiveBinding> b;
  {
    std::lock_guard lock(mu_);
    auto it = dataTokens_.find(hashASCIIHex(token));
    if (it == dataTokens_.end()) return common::Fail("unknown or already used file token");
    b = it->second;
    // Removed before the other checks, so a token is spent by its first use even if the ids or the
    // time then turn out wrong; the sender has to ask for a new one with a start request.
    dataTokens_.erase(it);
  }
  std::lock_guard lock(b->mu);
  if (auto ok = b->session->RequireData(transferId, manifestSha256); !ok) {
    return common::Fail(ok.error());
  }
  // The handshake must name the same transfer and digest the token was issued for, and no other
  // channel may have claimed the binding. The expiry instant itself already counts as too late.
  if (transferId != b->manifest.TransferID || manifestSha256 != b->digest || b->dataOpened ||
      !(clock_->Now() < b->tokenExpires)) {
    return common::Fail("file grant expired or mismatched");
  }
  // From here on handleStart refuses to issue another token for this binding.
  b->dataOpened = true;
  b->tokenHash.clear();
  return b;
}

// Receives the whole upload. It prepares a staging place for each item, then takes data frames in
// strict order, hashes them here and leaves the file writes to a background writer. At END it
// waits for the writer, checks the hashes and hands the items to commitVerifiedSinks. Any failure
// before that leaves the receive folder's own content as it was.
void Receiver::streamUpload(WsConn& conn, const std::shared_ptr<receiveBinding>& b) {
  fs::path receiveDir;
  ConflictDecision choice;
  {
    // The folder and the decision are fixed for the whole upload; later changes to the binding do
    // not move a transfer that is under way.
    std::lock_guard lock(b->mu);
    receiveDir = b->receiveDir;
    choice = b->decision;
  }
  const Manifest& manifest = b->manifest;
  const std::int64_t total = manifest.SizeBytes;
  const std::span<const Manifest> items = ItemsOf(manifest);

  // The channel ends itself here: its cancel hook goes first, or revoking the binding would
  // abort the connection before the close frame with the reason could be sent.
  auto endWith = [&](bool interrupted, std::string_view why) {
    {
      std::lock_guard lock(b->mu);
      b->cancelData = nullptr;
    }
    failDataBinding(b, interrupted);
    (void)conn.Close(ksft::kClosePolicyViolation, why, common::DeadlineIn(kCloseWait));
  };
  auto failClose = [&](std::string_view why) { endWith(false, why); };

  // The staging folder: unique, private, locked while the channel lives and removed with all
  // its content on every way out.
  auto created = StagingFolder::Create(receiveDir);
  if (!created) {
    failClose(kReasonStagingDir);
    return;
  }
  // Declared before the sinks and the writer, so on return it is destroyed after them: writing
  // stops, the handles close, and only then is the folder removed.
  const StagingFolder staging = std::move(*created);

  std::vector<itemSink> sinks;
  sinks.reserve(items.size());
  const bool lone = items.size() == 1;
  for (std::size_t i = 0; i < items.size(); ++i) {
    itemSink s;
    s.entry = items[i];
    if (!lone) s.hasher.emplace();
    if (s.entry.Kind == ItemKind::kFile) {
      // Named by position rather than by the sender's name, so two items called "a.txt" become
      // item-0.part and item-1.part and do not collide.
      s.fileTempPath =
          staging.Path() / fsatomic::PathFromUTF8("item-" + std::to_string(i) + ".part");
      auto created = fsatomic::NewFile::Create(s.fileTempPath,
                                               fs::perms::owner_read | fs::perms::owner_write);
      if (created) s.fileHandle = std::move(*created);
      if (!s.fileHandle) {
        failClose(kReasonStagingOpen);
        return;
      }
    } else if (s.entry.Kind == ItemKind::kFolder) {
      s.folderStage = staging.Path() / fsatomic::PathFromUTF8("folder-" + std::to_string(i));
      std::error_code ec;
      fs::create_directories(s.folderStage, ec);
      if (!ec) fs::permissions(s.folderStage, kDirMode, ec);
      if (ec) {
        failClose(kReasonFolderStaging);
        return;
      }
      if (s.entry.FolderEntries) {
        for (const FolderEntry& e : *s.entry.FolderEntries) {
          const fs::path p = s.folderStage / fsatomic::PathFromUTF8(e.Path);
          // Directories and empty files have to be made now: the stream holds no bytes for them,
          // so writeFolder would never come to them.
          if (e.Directory) {
            fs::create_directories(p, ec);
            if (ec) {
              failClose(kReasonFolderSubdir);
              return;
            }
          } else if (e.SizeBytes == 0) {
            if (auto empty = fsatomic::NewFile::Create(p, kFileMode); !empty || !empty->Close()) {
              failClose(kReasonEmptyFile);
              return;
            }
          } else {
            s.folderFiles.push_back(e);
          }
        }
      }
    }
    sinks.push_back(std::move(s));
  }

  // Bytes accepted so far over all items together; it is also the offset the next frame must
  // carry.
  std::int64_t count = 0;
  std::int64_t lastAck = 0;
  // The item now being filled. It only moves forward, because the items' bytes follow one another
  // in manifest order.
  std::size_t current = 0;
  // Covers all payload bytes, those of texts included, and is compared at END with the manifest's
  // own hash.
  common::Sha256 whole;
  const std::string transferId = manifest.TransferID;
  const std::string digest = b->digest;
  std::array<std::uint8_t, ksft::kHeaderSize> ackFrame{};

  // The files of the sinks belong to the writer's thread until it is drained; hashing, texts and
  // the distribution of the bytes stay here. Declared after the sinks, so it stops before they go.
  WriteBehind writer(kFramesInFlight);
  struct piece {
    std::size_t sink;
    // An offset instead of a pointer, so that the job can find the bytes again in the message it
    // is handed on the writer's thread.
    std::size_t offset;  // into the message's bytes
    std::size_t size;
  };
  std::vector<piece> pieces;

  for (;;) {
    // Fetched anew for each message: the previous buffer may still be waiting for the disk, and
    // reading into it would overwrite bytes not yet written.
    const std::shared_ptr<WsMessage> held = writer.Buffer();
    WsMessage& msg = *held;
    auto read = conn.ReadInto(msg, common::DeadlineIn(kFramePoll));
    if (!read) {
      if (read.error().IsDeadlineExceeded()) {
        // A quiet sender: go on waiting while the transfer is still authorised.
        if (b->session->RequireData(transferId, digest)) continue;
        return endWith(true, kReasonExpired);
      }
      // The connection itself failed, so there is no use in sending a close reason.
      failDataBinding(b, true);
      return;
    }
    if (!msg.binary) return failClose(reason::kOnlyBinary);
    auto frame = ksft::Decode(msg.data);
    if (!frame) return failClose(reason::kMalformedFrame);
    // Checked for every frame, so a transfer that was cancelled or has expired stops at the next
    // one even while data keeps flowing.
    if (!b->session->RequireData(transferId, digest)) return endWith(true, kReasonExpired);

    if (frame->kind == ksft::Kind::Data) {
      const auto payload = frame->payload;
      const auto size = static_cast<std::int64_t>(payload.size());
      // A frame must start exactly where the last one ended, so gaps and repeats are refused.
      // Comparing with what is left avoids an overflowing sum: with a total of 100 and a count of
      // 90, a payload of 11 is refused.
      if (frame->value != count || size > total - count) return failClose(reason::kOutOfSequence);
      (void)b->session->ExtendForData();
      whole.Update(payload);
      pieces.clear();
      // The payload is a view into the message, behind the frame header. This distance turns
      // positions in the payload into positions in the message.
      const auto base = static_cast<std::size_t>(payload.data() - msg.data.data());
      std::size_t pos = 0;
      while (pos < payload.size()) {
        // Steps past full items and past those of size 0. For items of 5, 0 and 10 bytes, a first
        // payload of 8 gives 5 bytes to item 0, skips item 1 and gives 3 bytes to item 2.
        while (current < sinks.size() && sinks[current].written >= sinks[current].entry.SizeBytes) {
          ++current;
        }
        if (current == sinks.size()) return failClose(kReasonExtraPayload);
        itemSink& s = sinks[current];
        const auto take = static_cast<std::size_t>(std::min<std::int64_t>(
            s.entry.SizeBytes - s.written, static_cast<std::int64_t>(payload.size() - pos)));
        const auto chunk = payload.subspan(pos, take);
        if (s.hasher) s.hasher->Update(chunk);
        // Texts are gathered in memory and never written to the staging folder.
        if (s.entry.Kind == ItemKind::kText) {
          s.textBuf.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        } else {
          pieces.push_back(piece{current, base + pos, take});
        }
        s.written += static_cast<std::int64_t>(take);
        count += static_cast<std::int64_t>(take);
        pos += take;
      }
      // A frame that held nothing but text needs no disk work and is not queued.
      if (!pieces.empty()) {
        // The pieces are copied into the job because the next frame clears and refills the vector.
        // The sinks are taken by reference; their vector is complete before the writer starts and
        // is not resized afterwards.
        auto job = [&sinks, pieces](const WsMessage& m) -> std::string {
          const std::span<const std::uint8_t> bytes(m.data);
          for (const piece& p : pieces) {
            itemSink& s = sinks[p.sink];
            const auto chunk = bytes.subspan(p.offset, p.size);
            if (s.entry.Kind == ItemKind::kFile) {
              if (!s.fileHandle->Write(chunk)) return std::string(kReasonDiskWrite);
            } else if (!s.writeFolder(chunk)) {
              return std::string(kReasonFolderWrite);
            }
          }
          return {};
        };
        // With the queue full this waits for the disk, and so slows the sender down, but for no
        // longer than kWriteWait. A write that failed in the background ends the upload here or at
        // the final Drain.
        if (auto queued = writer.Submit(held, std::move(job), common::DeadlineIn(kWriteWait));
            !queued) {
          return failClose(writeFailure(queued.error()));
        }
      }

      bool redraw = false;
      bool progressEvent = false;
      {
        const common::TimePoint now = clock_->Now();
        std::lock_guard lock(b->mu);
        // Counts bytes received and queued, which may not be on disk yet. Only the END
        // acknowledgement stands for a committed transfer.
        b->acceptedOff = count;
        const auto elapsed = now - b->lastSampleAt;
        const std::int64_t grown = count - b->lastSampleOff;
        // The sample point moves only when a sample is taken, so frames arriving faster than that
        // add up into the next one. The condition also keeps the division below away from a zero
        // time.
        if (elapsed >= kSpeedSampleEvery && grown >= 0) {
          const double t = std::chrono::duration<double>(elapsed).count();
          const double rate = static_cast<double>(grown) / t;
          // The first sample is taken as it is, later ones are smoothed: with a speed of 10 MB/s
          // so far and a new rate of 20 MB/s, the result is 0.35 * 20 + 0.65 * 10 = 13.5 MB/s.
          b->speedBps = b->speedBps <= 0 ? rate : 0.35 * rate + 0.65 * b->speedBps;
          b->lastSampleAt = now;
          b->lastSampleOff = count;
        }
        if (now - b->lastUINotify >= kRedrawEvery) {
          b->lastUINotify = now;
          redraw = true;
        }
        // The last byte is reported regardless of the interval, so that progress reaches the full
        // total.
        if (now - b->lastProgressEvent >= kProgressEventInterval || count == total) {
          b->lastProgressEvent = now;
          progressEvent = true;
        }
      }
      // Published after the binding's lock is let go, as event receivers are called with no lock
      // held.
      if (progressEvent) {
        publish(TransferProgress{b->historyID, b->session->SessionID(), Direction::kInbound, count,
                                 total, clock_->Now(), count});
      }
      // Acknowledgement and history record share this slower rhythm, which spares the history
      // store a write per frame. The last byte is acknowledged at once, even when less than a full
      // interval has passed.
      if (count - lastAck >= ksft::kAckInterval || count == total) {
        saveHistory(b, hs::kRunning, count, "");
        notifyChange();
        (void)ksft::EncodeHeader(static_cast<int>(ksft::Kind::Ack), count, 0, ackFrame);
        if (!conn.Write(true, ackFrame, common::DeadlineIn(kWriteWait))) {
          failDataBinding(b, true);
          return;
        }
        lastAck = count;
      } else if (redraw) {
        notifyChange();
      }
      continue;
    }

    if (frame->kind != ksft::Kind::End) return failClose(reason::kUnexpectedKind);
    // END repeats the byte count, and that count must be the whole of the manifest; a stream that
    // stops early is not committed.
    if (frame->value != count || count != total) return failClose(reason::kIncompleteStream);
    // Once the writer is drained, the file handles may be used from this thread, so this must come
    // before closeHandles and the commit.
    if (auto written = writer.Drain(common::DeadlineIn(kWriteWait)); !written) {
      return failClose(writeFailure(written.error()));
    }
    const auto rootHex = whole.FinishHex();
    if (!rootHex || *rootHex != manifest.SHA256) return failClose(kReasonRootMismatch);
    for (itemSink& s : sinks) {
      // Closed before the hash is compared and the files are moved, so an incomplete write is
      // noticed while everything is still in staging.
      if (!s.closeHandles()) return failClose(kReasonDiskWrite);
      // A lone item has no hasher of its own, so the root hash is held against the item's entry as
      // well.
      const auto itemHex = s.hasher ? s.hasher->FinishHex() : rootHex;
      if (!itemHex || *itemHex != s.entry.SHA256) return failClose(kReasonItemMismatch);
      // Checked on the complete text, because a character of several bytes may be split across two
      // frames.
      if (s.entry.Kind == ItemKind::kText && !common::ValidUTF8(s.textBuf)) {
        return failClose(kReasonInvalidText);
      }
    }
    // A failed commit has already undone its placements, leaving only the binding to end. The END
    // acknowledgement is sent after success alone; if that write fails, the transfer stays
    // committed.
    if (!commitVerifiedSinks(b, receiveDir, choice, sinks, count, *rootHex)) {
      return failClose(kReasonCommit);
    }
    (void)ksft::EncodeHeader(static_cast<int>(ksft::Kind::EndAck), count, 0, ackFrame);
    (void)conn.Write(true, ackFrame, common::DeadlineIn(kWriteWait));
    notifyChange();
    (void)conn.Close(ksft::kCloseNormal, ksft::kReasonDone, common::DeadlineIn(kCloseWait));
    return;
  }
}

// Puts the items into the receive folder, all or none. Until the session accepts the commit, each
// failure rolls back what was placed; after that nothing fails any more, and the rest is
// book-keeping: texts, paths, summary, history and events.
common::Status Receiver::commitVerifiedSinks(const std::shared_ptr<receiveBinding>& b,
                                             const fs::path& receiveDir,
                                             ConflictDecision choice,
                                             std::vector<itemSink>& sinks,
                                             std::int64_t totalBytes,
                                             const std::string& rootSha256) {
  // Asked once more because draining the writer and closing the files may have taken a while since
  // END arrived.
  if (auto ok = b->session->RequireData(b->manifest.TransferID, b->digest); !ok) return ok;

  // For a rollback, placed lists what this transfer added and may delete, while backups holds what
  // it replaced and must bring back. A target that replaced an existing file appears only in
  // backups.
  std::vector<fs::path> placed;
  std::vector<fsatomic::BackupHandle> backups;
  std::set<fs::path> claimed;
  std::map<std::string, fs::path> saved;
  auto rollback = [&] {
    std::error_code ec;
    // New items are removed before the old files are restored, each list from its end. If two
    // items went to the same target, the later change is thus undone first and the original file
    // comes back last.
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) fs::remove_all(*it, ec);
    for (auto it = backups.rbegin(); it != backups.rend(); ++it) (void)it->Restore();
  };

  for (itemSink& s : sinks) {
    const Manifest& item = s.entry;
    if (item.Kind == ItemKind::kText) continue;
    std::error_code ec;
    // Replacing applies to single files. A folder is placed next to an existing one even when the
    // user chose to replace.
    if (item.Kind == ItemKind::kFile && choice == ConflictDecision::kReplace) {
      fs::permissions(s.fileTempPath, kFileMode, ec);
      const fs::path target = receiveDir / fsatomic::PathFromUTF8(item.Name);
      auto handle = fsatomic::SafeReplaceFile(s.fileTempPath, target);
      if (!handle) {
        rollback();
        return common::Fail(handle.error());
      }
      // With nothing there before, the new file is ours alone to remove on a rollback.
      if (handle->BackupPath.empty()) placed.push_back(target);
      backups.push_back(*handle);
      claimed.insert(target);
      saved[item.TransferID] = target;
      continue;
    }
    const fs::path source = item.Kind == ItemKind::kFile ? s.fileTempPath : s.folderStage;
    if (item.Kind == ItemKind::kFile) fs::permissions(source, kFileMode, ec);
    // The set claimed brings in the targets this transfer has already used, replaced ones
    // included, when a free name is chosen for this item.
    auto target = fsatomic::PlaceKeepBoth(source, receiveDir, item.Name, claimed);
    if (!target) {
      rollback();
      return common::Fail(target.error());
    }
    placed.push_back(*target);
    claimed.insert(*target);
    saved[item.TransferID] = *target;
  }

  // The turning point: if the session refuses, for instance because its authorisation ended while
  // files were being placed, they are taken back. The backups are deleted only after it agrees, as
  // a rollback needs them.
  if (auto ok = b->session->Committed(totalBytes, rootSha256); !ok) {
    rollback();
    return ok;
  }
  for (const auto& h : backups) (void)h.Cleanup();

  // One instant is used for the texts and the summary, so that their times agree.
  const common::TimePoint now = clock_->Now();
  bool holdsFiles = false;
  std::vector<ReceivedText> newTexts;
  const std::string sender = b->session->SenderName();
  for (const itemSink& s : sinks) {
    if (s.entry.Kind == ItemKind::kText) {
      newTexts.push_back(ReceivedText{s.entry.TransferID, sender, s.textBuf, now});
    } else {
      holdsFiles = true;
    }
  }
  if (!newTexts.empty()) {
    std::lock_guard lock(mu_);
    for (auto& t : newTexts) texts_.push_back(std::move(t));
  }
  {
    std::lock_guard lock(b->mu);
    for (auto& [id, path] : saved) b->savedPaths[id] = path;
    b->acceptedOff = totalBytes;
  }
  // A transfer of texts alone leaves the last summary as it was.
  if (holdsFiles) {
    ReceiveSessionView summary = snapshotView(b, hs::kCompleted);
    summary.CompletedAt = now;
    const double secs = std::chrono::duration<double>(now - summary.StartedAt).count();
    // The finished transfer shows its average instead of the last smoothed speed: 30,000,000 bytes
    // in 6 s give 5,000,000 bytes per second. For 0.05 s or less the snapshot's value stays, since
    // so short a time would give a meaningless figure.
    if (secs > 0.05 && totalBytes > 0) summary.SpeedBps = static_cast<double>(totalBytes) / secs;
    {
      std::lock_guard lock(mu_);
      recentSummary_ = summary;
    }
    publish(ReceiveSummaryChanged{std::move(summary)});
  }
  // Recorded before the events below go out, so a listener that looks at the history when told of
  // the end finds the transfer completed.
  saveHistory(b, hs::kCompleted, totalBytes, "");
  // Texts first: a front end that prints the end of a transfer has its texts by then.
  for (const itemSink& s : sinks) {
    if (s.entry.Kind == ItemKind::kText) {
      publish(TextReceived{ReceivedText{s.entry.TransferID, sender, s.textBuf, now}});
    }
  }
  // Reports the end of the transfer. When the binding is revoked later, as the control connection
  // closes, the end is not reported a second time.
  emitEnded(b, hs::kCompleted, totalBytes, "");
  return common::Ok();
}

// Ends the transfer after a failure of the data channel. When it was revoked already, by a
// cancellation for example, the existing record and its events stand and only the display is
// refreshed.
void Receiver::failDataBinding(const std::shared_ptr<receiveBinding>& b, bool interrupted) {
  bool revoked = false;
  {
    std::lock_guard lock(b->mu);
    // Copied out so that the lock is free again before the session is closed and the binding
    // revoked, which reports events.
    revoked = b->revoked;
  }
  if (!revoked) {
    // The session is closed first, so the one record written below ends "INTERRUPTED" with
    // the channel's message, whichever way the channel failed.
    const std::string_view message = interrupted ? kInterruptedMessage : kFailedMessage;
    b->session->Close();
    revokeBinding(b, message, WithdrawReason::kConnectionLost);
  }
  notifyChange();
}

}  // namespace kestrava::quicktransfer
