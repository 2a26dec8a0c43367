/*
 * Turns a prepared send into a ticket kept as a JSON file and later back into a prepared send,
 * without hashing the files again. MakeResumeTicket gathers the target, the manifest and the file
 * identities; ResumeTickets saves and loads the encoded form; PreparedFromTicket compares each
 * file with its recorded identity and rebuilds the openers. Ticket items and manifest items are
 * paired by position, so their order and count must agree. The history id names the file, so its
 * form is checked before a path is built from it.
 */
#include "quicktransfer/send/resume_ticket.hpp"

#include <boost/json/serialize.hpp>

#include <fstream>
#include <span>
#include <sstream>
#include <system_error>

#include "common/json_fields.hpp"
#include "quicktransfer/send/file_identity_json.hpp"
#include "quicktransfer/send/sender.hpp"
#include "quicktransfer/wire/patterns.hpp"
#include "sysplatform/fsatomic/atomic_write.hpp"
#include "sysplatform/fsatomic/file_stat.hpp"

namespace kestrava::quicktransfer {
namespace fsa = sysplatform::fsatomic;
namespace json = boost::json;

namespace {

// A ticket with another version fails to decode and is deleted by the next Sweep, so raising this
// number drops the tickets already saved.
constexpr std::int64_t kFormatVersion = 1;

// An empty path or text is left out, but "files" is written even when empty because decodeItem
// refuses an item without that array.
json::object encodeItem(const ResumeTicket::Item& item) {
  json::object o{{"kind", ItemKindText(item.kind)}};
  if (!item.localPath.empty()) o["localPath"] = item.localPath;
  if (!item.text.empty()) o["text"] = item.text;
  json::array files;
  for (const SourceFile& f : item.files) {
    json::object fo{{"path", fsa::PathToUTF8(f.path)}};
    PutFileIdentity(fo, f.identity);
    files.push_back(std::move(fo));
  }
  o["files"] = std::move(files);
  return o;
}

std::optional<ResumeTicket::Item> decodeItem(const json::value& v) {
  const json::object* o = v.if_object();
  if (o == nullptr) return std::nullopt;
  ResumeTicket::Item item;
  std::string kind;
  if (!common::ReadStringField(*o, "kind", kind) ||
      !common::ReadStringField(*o, "localPath", item.localPath) ||
      !common::ReadStringField(*o, "text", item.text)) {
    return std::nullopt;
  }
  const auto known = ItemKindFromText(kind);
  // PreparedFromTicket opens whatever is neither text nor file as a folder, so a batch kind must
  // not get through as an item.
  if (!known || *known == ItemKind::kBatch) return std::nullopt;
  item.kind = *known;
  const json::value* files = o->if_contains("files");
  if (files == nullptr || !files->is_array()) return std::nullopt;
  for (const json::value& f : files->get_array()) {
    const json::object* fo = f.if_object();
    std::string path;
    SourceFile file;
    if (fo == nullptr || !common::ReadStringField(*fo, "path", path) || path.empty() ||
        !ReadFileIdentity(*fo, file.identity)) {
      return std::nullopt;
    }
    file.path = fsa::PathFromUTF8(path);
    item.files.push_back(std::move(file));
  }
  // What each kind is read from: one file, a folder's files, or the text itself.
  const bool fits = item.kind == ItemKind::kFile   ? item.files.size() == 1
                    : item.kind == ItemKind::kText ? item.files.empty() && !item.text.empty()
                                                   : item.text.empty();
  // A folder passes with an empty file list, since one that holds only subfolders has no content
  // to read.
  if (!fits) return std::nullopt;
  return item;
}

// Joins the id unchecked; callers must have passed it through IsCanonicalUUID.
std::filesystem::path ticketPath(const std::filesystem::path& dir, std::string_view historyID) {
  return dir / (std::string(historyID) + ".json");
}

common::Result<std::string> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return common::Fail(std::string(kNothingToResume));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TargetEndpoint ResumeTicket::Target() const {
  TargetEndpoint t;
  t.PeerName = peerName;
  t.Host = host;
  t.Port = port;
  t.CertSHA256 = certSHA256;
  t.SupportsBatch = supportsBatch;
  return t;
}

// Names and sizes come from the manifest, paths and texts from the ticket. The ID is the
// manifest's, such as "item-0", not the one the user's draft had. If the two lists differ in
// length, the surplus is ignored.
std::vector<DraftItem> ResumeTicket::Drafts() const {
  std::vector<DraftItem> out;
  const std::span<const Manifest> placed = ItemsOf(manifest);
  for (std::size_t i = 0; i < items.size() && i < placed.size(); ++i) {
    DraftItem d;
    d.ID = placed[i].ItemID;
    d.Kind = items[i].kind;
    d.Name = placed[i].Name;
    d.LocalPath = items[i].localPath;
    d.TextBody = items[i].text;
    d.SizeBytes = placed[i].SizeBytes;
    out.push_back(std::move(d));
  }
  return out;
}

// Drafts and prepared items must be in the same order, as buildPreparedManifest leaves them; only
// their count is checked. nearbyID is not set here, so a caller that wants it saved must fill it
// in.
common::Result<ResumeTicket> MakeResumeTicket(const PreparedManifest& prepared,
                                              const std::vector<DraftItem>& drafts,
                                              const TargetEndpoint& target,
                                              std::string historyID, std::int64_t keptBytes,
                                              std::int64_t expiresAtMilli) {
  if (drafts.size() != prepared.items.size()) return common::Fail("items do not match the send");
  ResumeTicket t;
  t.historyID = std::move(historyID);
  t.expiresAtMilli = expiresAtMilli;
  t.keptBytes = keptBytes;
  t.peerName = target.PeerName;
  t.host = target.Host;
  t.port = target.Port;
  t.certSHA256 = target.CertSHA256;
  t.supportsBatch = target.SupportsBatch;
  t.manifest = prepared.manifest;
  for (std::size_t i = 0; i < drafts.size(); ++i) {
    const auto& sources = prepared.items[i].sources;
    // One unidentified file refuses the whole ticket, because a later resume could not tell
    // whether that file had changed. A text passes: its sources are an empty list, not nothing.
    if (!sources) return common::Fail("a file of the send could not be identified");
    t.items.push_back(ResumeTicket::Item{drafts[i].Kind, drafts[i].LocalPath, drafts[i].TextBody,
                                         *sources});
  }
  return t;
}

// Takes the manifest over as it is, TransferID included, where buildPreparedManifest would draw
// new ids. The digest is not stored in the ticket, so it is computed again from the manifest.
common::Result<PreparedManifest> PreparedFromTicket(const CancelToken& token,
                                                    const ResumeTicket& ticket) {
  PreparedManifest out;
  auto digest = ticket.manifest.Digest();
  if (!digest) return common::Fail(digest.error());
  out.digest = std::move(*digest);
  out.manifest = ticket.manifest;
  const std::span<const Manifest> placed = ItemsOf(ticket.manifest);
  if (placed.size() != ticket.items.size()) return common::Fail(std::string(kNothingToResume));
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const ResumeTicket::Item& item = ticket.items[i];
    // Decoding compares only the item counts, so this is where a ticket item of another kind than
    // its manifest is refused.
    if (placed[i].Kind != item.kind) return common::Fail(std::string(kNothingToResume));
    std::vector<std::filesystem::path> paths;
    std::vector<std::int64_t> sizes;
    for (const SourceFile& f : item.files) {
      if (token.Fired()) return common::Fail(token.Err());
      // Not read again: a file whose identity is the same holds the bytes its digest covers,
      // and the receiver checks every byte either way.
      auto now = fsa::IdentityOf(f.path);
      // A file that can no longer be identified, for instance a deleted one, is reported as
      // changed too.
      if (!now || *now != f.identity) return common::Fail(std::string(kSourceChangedText));
      paths.push_back(f.path);
      // Kept in step with paths, one size each, as Skip needs. With sizes 10, 20 and 30, skipping
      // 35 bytes passes over two files and goes 5 bytes into the third.
      sizes.push_back(f.identity.sizeBytes);
    }
    preparedItem p;
    p.manifest = placed[i];
    // Carried along so that MakeResumeTicket can make a ticket again if this send is interrupted
    // too.
    p.sources = item.files;
    if (item.kind == ItemKind::kText) {
      p.open = TextOpener(item.text);
    } else if (item.kind == ItemKind::kFile) {
      // front() needs a non-empty list: prepareFile records one source for a file, and decodeItem
      // insists on exactly one.
      p.open = [path = paths.front()] { return OpenFileSource(path); };
    } else {
      // The opener owns its lists and copies them on each call, so it can outlive the ticket and
      // every stream starts at the first file.
      p.open = [paths = std::move(paths),
                sizes = std::move(sizes)]() -> common::Result<std::unique_ptr<ByteSource>> {
        return std::make_unique<multiFileReadCloser>(paths, sizes);
      };
    }
    out.items.push_back(std::move(p));
  }
  return out;
}

std::string EncodeResumeTicket(const ResumeTicket& t) {
  json::object o{{"version", kFormatVersion},
                 {"historyId", t.historyID},
                 {"expiresAtMilli", t.expiresAtMilli},
                 {"keptBytes", t.keptBytes},
                 {"peerName", t.peerName},
                 {"host", t.host},
                 {"port", t.port},
                 {"certSha256", t.certSHA256},
                 {"nearbyId", t.nearbyID},
                 {"supportsBatch", t.supportsBatch},
                 {"manifest", ManifestToJSON(t.manifest)}};
  json::array items;
  for (const auto& item : t.items) items.push_back(encodeItem(item));
  o["items"] = std::move(items);
  return json::serialize(o);
}

common::Result<ResumeTicket> DecodeResumeTicket(std::string_view text) {
  const common::Error bad("invalid resume ticket");
  auto o = common::ParseJSONObject(text);
  if (!o) return common::Fail(bad);
  ResumeTicket t;
  std::int64_t version = 0;
  std::int64_t port = 0;
  const bool read = common::ReadInt64Field(*o, "version", version) &&
                    common::ReadStringField(*o, "historyId", t.historyID) &&
                    common::ReadInt64Field(*o, "expiresAtMilli", t.expiresAtMilli) &&
                    common::ReadInt64Field(*o, "keptBytes", t.keptBytes) &&
                    common::ReadStringField(*o, "peerName", t.peerName) &&
                    common::ReadStringField(*o, "host", t.host) &&
                    common::ReadInt64Field(*o, "port", port) &&
                    common::ReadStringField(*o, "certSha256", t.certSHA256) &&
                    common::ReadStringField(*o, "nearbyId", t.nearbyID) &&
                    common::ReadBoolField(*o, "supportsBatch", t.supportsBatch);
  // The port is still 64 bits wide here, so 4294967376 is refused instead of becoming 80 in the
  // cast below. Expiry is not judged here but in Load.
  if (!read || version != kFormatVersion || !IsCanonicalUUID(t.historyID) || t.host.empty() ||
      port <= 0 || port > 65535 || !IsSHA256Hex(t.certSHA256) || t.keptBytes < 0) {
    return common::Fail(bad);
  }
  t.port = static_cast<int>(port);
  const json::value* manifest = o->if_contains("manifest");
  if (manifest == nullptr) return common::Fail(bad);
  auto m = ManifestFromJSON(*manifest);
  // The digest is made only to see that it can be; PreparedFromTicket computes it again for use.
  if (!m || !m->Digest()) return common::Fail(bad);
  t.manifest = std::move(*m);
  const json::value* items = o->if_contains("items");
  if (items == nullptr || !items->is_array()) return common::Fail(bad);
  for (const json::value& v : items->get_array()) {
    auto item = decodeItem(v);
    if (!item) return common::Fail(bad);
    t.items.push_back(std::move(*item));
  }
  if (t.items.size() != ItemsOf(t.manifest).size()) return common::Fail(bad);
  return t;
}

common::Status ResumeTickets::Save(const ResumeTicket& ticket) const {
  if (!IsCanonicalUUID(ticket.historyID)) return common::Fail("invalid resume ticket");
  std::error_code ec;
  // A folder that already exists leaves ec clear, so only a real failure stops the save.
  std::filesystem::create_directories(dir_, ec);
  if (ec) return common::Fail(common::Error(ec.message()).Wrap("create resume folder"));
  return fsa::WriteFileAtomic(ticketPath(dir_, ticket.historyID), EncodeResumeTicket(ticket),
                              fsa::kPrivateFileMode);
}

common::Result<ResumeTicket> ResumeTickets::Load(std::string_view historyID,
                                                 std::int64_t nowMilli) const {
  // The id becomes a file name: only a record id can name a ticket.
  if (!IsCanonicalUUID(historyID)) return common::Fail(std::string(kNothingToResume));
  auto text = readFile(ticketPath(dir_, historyID));
  if (!text) return common::Fail(text.error());
  auto ticket = DecodeResumeTicket(*text);
  // The stored id must match the file name, so a ticket file renamed to another id is refused.
  // Expiry is exclusive: a ticket expiring at 1000 loads at 999 but not at 1000.
  if (!ticket || ticket->historyID != historyID || ticket->expiresAtMilli <= nowMilli) {
    return common::Fail(std::string(kNothingToResume));
  }
  return ticket;
}

// Best effort: a malformed id, a missing file or a failed removal is not reported to the caller.
void ResumeTickets::Remove(std::string_view historyID) const {
  if (!IsCanonicalUUID(historyID)) return;
  std::error_code ec;
  std::filesystem::remove(ticketPath(dir_, historyID), ec);
}

// Returns the ids of the tickets that stay. An empty keep function keeps each ticket that loads;
// expired or unreadable ones are removed without asking it.
std::vector<std::string> ResumeTickets::Sweep(
    std::int64_t nowMilli, const std::function<bool(const ResumeTicket&)>& keep) const {
  std::vector<std::string> kept;
  std::error_code ec;
  std::vector<std::filesystem::path> stale;
  // A missing folder sets ec at once, giving an empty result. An error midway ends the walk, and
  // the entries gathered so far are still handled.
  for (std::filesystem::directory_iterator it(dir_, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::filesystem::path path = it->path();
    const std::string stem = fsa::PathToUTF8(path.stem());
    // Starts as a failure, so an entry without the .json extension counts as stale without being
    // opened.
    common::Result<ResumeTicket> ticket = common::Fail(std::string(kNothingToResume));
    if (path.extension() == ".json") ticket = Load(stem, nowMilli);
    if (ticket && (!keep || keep(*ticket))) {
      kept.push_back(stem);
    } else {
      stale.push_back(path);
    }
  }
  // Removal waits until the walk is over, so the folder does not change under the iterator. A
  // failed removal does not stop the next.
  for (const auto& path : stale) std::filesystem::remove(path, ec);
  return kept;
}

}  // namespace kestrava::quicktransfer
