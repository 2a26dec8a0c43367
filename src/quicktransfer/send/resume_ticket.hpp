// What this device keeps of a send that broke off against a receiver that keeps its verified
// part, so that the user can send it on later without another pass over the content: the
// manifest as offered, where each item's bytes come from and what those files were when they
// were read, and the receiver. One file per history record in the configuration folder,
// removed once the send is done with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "quicktransfer/internal/cancel_token.hpp"
#include "quicktransfer/send/draft_item.hpp"
#include "quicktransfer/send/prepared_manifest.hpp"
#include "quicktransfer/wire/manifest.hpp"

namespace kestrava::quicktransfer {

struct TargetEndpoint;

inline constexpr std::string_view kResumeTicketsDirName = "resume";
// Said of a send that has no ticket (never kept, expired, or already done with).
inline constexpr std::string_view kNothingToResume = "this send can no longer be resumed";

struct ResumeTicket {
  struct Item {
    ItemKind kind = ItemKind::kUnknown;
    std::string localPath;          // as the user gave it; empty for a text
    std::string text;               // a text's body
    std::vector<SourceFile> files;  // read in this order; none for a text
  };

  std::string historyID;
  std::int64_t expiresAtMilli = 0;  // the receiver's keep ends then (Unix milliseconds)
  std::int64_t keptBytes = 0;       // what the receiver had acknowledged
  // The receiver as the send reached it; `nearbyID` names the device discovery found it as.
  std::string peerName;
  std::string host;
  int port = 0;
  std::string certSHA256;
  std::string nearbyID;
  bool supportsBatch = false;
  Manifest manifest;  // the offered one: a lone item's, or the batch header with its items
  std::vector<Item> items;

  // The receiver as a send reaches it (no sender identity, no invitation).
  TargetEndpoint Target() const;
  // The items as the send's drafts (kinds, names, paths, texts).
  std::vector<DraftItem> Drafts() const;
};

// The ticket of a prepared send, or why there is none (an item whose files were not all
// identified when they were read).
common::Result<ResumeTicket> MakeResumeTicket(const PreparedManifest& prepared,
                                              const std::vector<DraftItem>& drafts,
                                              const TargetEndpoint& target,
                                              std::string historyID, std::int64_t keptBytes,
                                              std::int64_t expiresAtMilli);

// The prepared send again, without reading the content: each file must still be what it was
// when it was read ("selected file changed during transfer" when one is not).
common::Result<PreparedManifest> PreparedFromTicket(const CancelToken& token,
                                                    const ResumeTicket& ticket);

std::string EncodeResumeTicket(const ResumeTicket& ticket);
// Refuses anything but a whole ticket whose manifest digest checks.
common::Result<ResumeTicket> DecodeResumeTicket(std::string_view json);

// The tickets' folder. Every call touches the disk: keep it off a user interface thread.
class ResumeTickets {
 public:
  explicit ResumeTickets(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // Written private (0600), replacing the record's earlier ticket.
  common::Status Save(const ResumeTicket& ticket) const;
  // kNothingToResume for an id that names no readable, unexpired ticket.
  common::Result<ResumeTicket> Load(std::string_view historyID, std::int64_t nowMilli) const;
  void Remove(std::string_view historyID) const;
  // Removes every ticket that expired by `nowMilli`, cannot be read, or whose record `keep`
  // refuses; returns the ids of those kept.
  std::vector<std::string> Sweep(std::int64_t nowMilli,
                                 const std::function<bool(const ResumeTicket&)>& keep) const;

 private:
  std::filesystem::path dir_;
};

}  // namespace kestrava::quicktransfer
