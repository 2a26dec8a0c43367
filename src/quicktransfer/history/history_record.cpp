// History record helpers and the history file's JSON codec.
#include "quicktransfer/history/history_record.hpp"

#include <boost/json/parse.hpp>

#include <utility>

#include "common/enum_texts.hpp"
#include "common/json_fields.hpp"

namespace kestrava::quicktransfer {
namespace {

namespace json = boost::json;

// Turns history records into JSON text and back, and answers small questions about a record, such
// as its state text and its days left in the trash. Encoding goes from EncodeHistoryRecords
// through writeRecord and writeItem, which share one Writer that tracks commas and depth. Decoding
// parses the whole text first, then builds each record and its items through strict field readers;
// the first error travels up and ends the decode. State or kind text that is not recognised is
// kept beside the enum, so that writing the record again gives the same text.
constexpr std::int64_t kDayMilli = 24LL * 60 * 60 * 1000;

// Appends s as a JSON string. The loop variable is unsigned so that UTF-8 bytes from 0x80 up
// compare as large values and pass through unchanged; as signed chars they would be negative and
// fall into the control-character branch.
void appendQuoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

// Builds indented JSON by appending to out. The caller has to pair each open with a close; first
// tells whether the next key or element in the current container needs a comma before it.
struct Writer {
  std::string out;
  int depth = 0;
  bool first = true;

  void indent() {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
  }
  void key(std::string_view k) {
    if (!first) out.push_back(',');
    first = false;
    indent();
    appendQuoted(out, k);
    out += ": ";
  }
  void str(std::string_view k, std::string_view v) {
    key(k);
    appendQuoted(out, v);
  }
  void num(std::string_view k, std::int64_t v) {
    key(k);
    out += std::to_string(v);
  }
  void boolean(std::string_view k, bool v) {
    key(k);
    out += v ? "true" : "false";
  }
  // A fresh container starts with first set, so its first key or element gets no comma.
  void open(char c) {
    out.push_back(c);
    ++depth;
    first = true;
  }
  // The depth drops before the indent, so the bracket lines up with the line that opened it. An
  // empty container skips the line break and comes out as [] on one line. Clearing first makes the
  // next sibling in the parent start with a comma.
  void close(char c, bool empty) {
    --depth;
    if (!empty) indent();
    out.push_back(c);
    first = false;
  }
  // Starts an array element: comma if needed, then a new line. The caller writes the value itself
  // right after, as key does for named values.
  void element() {
    if (!first) out.push_back(',');
    first = false;
    indent();
  }
};

void writeItem(Writer& w, const HistoryItem& item) {
  w.open('{');
  w.str("transferId", item.TransferID);
  // KindText gives back the stored text for an unknown kind, so rewriting the file does not lose
  // it.
  w.str("kind", item.KindText());
  w.str("name", item.Name);
  w.num("sizeBytes", item.SizeBytes);
  if (!item.SavedPath.empty()) w.str("savedPath", item.SavedPath);
  if (!item.TrashedPath.empty()) w.str("trashedPath", item.TrashedPath);
  if (!item.OriginalDir.empty()) w.str("originalDir", item.OriginalDir);
  w.close('}', false);
}

void writeRecord(Writer& w, const HistoryRecord& r) {
  w.open('{');
  w.str("id", r.ID);
  w.boolean("outbound", r.Outbound);
  w.str("peerName", r.PeerName);
  w.str("sessionId", r.SessionID);
  w.key("items");
  w.open('[');
  for (const auto& item : r.Items) {
    w.element();
    writeItem(w, item);
  }
  w.close(']', r.Items.empty());
  w.str("state", r.StateText());
  w.num("confirmedBytes", r.ConfirmedBytes);
  w.num("totalBytes", r.TotalBytes);
  w.num("updatedAtMilli", r.UpdatedAtMilli);
  // Any non-zero time is written, so a negative one survives a rewrite although it does not count
  // as trashed. The resume time below is written only when positive.
  if (r.TrashedAtMilli != 0) w.num("trashedAtMilli", r.TrashedAtMilli);
  if (!r.ErrorMessage.empty()) w.str("errorMessage", r.ErrorMessage);
  if (r.ResumableUntilMilli > 0) w.num("resumableUntilMilli", r.ResumableUntilMilli);
  w.close('}', false);
}

common::Error badField(std::string_view key) {
  return common::Error("invalid history field " + std::string(key));
}

// The shared strict readers, worded for the history file.
common::Status readString(const json::object& o, std::string_view key, std::string& out) {
  if (!common::ReadStringField(o, key, out)) return common::Fail(badField(key));
  return common::Ok();
}

common::Status readInt(const json::object& o, std::string_view key, std::int64_t& out) {
  if (!common::ReadInt64Field(o, key, out)) return common::Fail(badField(key));
  return common::Ok();
}

common::Status readBool(const json::object& o, std::string_view key, bool& out) {
  if (!common::ReadBoolField(o, key, out)) return common::Fail(badField(key));
  return common::Ok();
}

common::Result<HistoryItem> itemFromJSON(const json::value& v) {
  if (!v.is_object()) return common::Fail("history item is not an object");
  const auto& o = v.get_object();
  HistoryItem item;
  common::Status s;
  // The chain stops at the first field that fails, and s then holds that field's error. The kind
  // text is parked in UnknownKind until TakeItemKind turns it into Kind.
  if (!(s = readString(o, "transferId", item.TransferID)) ||
      !(s = readString(o, "kind", item.UnknownKind)) || !(s = readString(o, "name", item.Name)) ||
      !(s = readInt(o, "sizeBytes", item.SizeBytes)) ||
      !(s = readString(o, "savedPath", item.SavedPath)) ||
      !(s = readString(o, "trashedPath", item.TrashedPath)) ||
      !(s = readString(o, "originalDir", item.OriginalDir))) {
    return common::Fail(s.error());
  }
  item.Kind = TakeItemKind(item.UnknownKind);
  return item;
}

common::Result<HistoryRecord> recordFromJSON(const json::value& v) {
  if (!v.is_object()) return common::Fail("history record is not an object");
  const auto& o = v.get_object();
  HistoryRecord r;
  common::Status s;
  if (!(s = readString(o, "id", r.ID)) || !(s = readBool(o, "outbound", r.Outbound)) ||
      !(s = readString(o, "peerName", r.PeerName)) ||
      !(s = readString(o, "sessionId", r.SessionID)) ||
      !(s = readString(o, "state", r.UnknownState)) ||
      !(s = readInt(o, "confirmedBytes", r.ConfirmedBytes)) ||
      !(s = readInt(o, "totalBytes", r.TotalBytes)) ||
      !(s = readInt(o, "updatedAtMilli", r.UpdatedAtMilli)) ||
      !(s = readInt(o, "trashedAtMilli", r.TrashedAtMilli)) ||
      !(s = readString(o, "errorMessage", r.ErrorMessage)) ||
      !(s = readInt(o, "resumableUntilMilli", r.ResumableUntilMilli))) {
    return common::Fail(s.error());
  }
  // A known text sets State and clears UnknownState. For a text such as PAUSED, State stays
  // kUnknown and the text stays, so StateText writes PAUSED back.
  if (auto state = HistoryStateFromText(r.UnknownState)) {
    r.State = *state;
    r.UnknownState.clear();
  }
  // A missing or null items key gives a record without items. Any other value that is not an array
  // fails the record, and one bad item does too.
  if (auto it = o.find("items"); it != o.end() && !it->value().is_null()) {
    if (!it->value().is_array()) return common::Fail(badField("items"));
    for (const auto& iv : it->value().get_array()) {
      auto item = itemFromJSON(iv);
      if (!item) return common::Fail(item.error());
      r.Items.push_back(std::move(*item));
    }
  }
  return r;
}

}  // namespace

// Both directions of the state mapping read this one table, so a new state needs just one entry
// here. kUnknown has none, because its text lives in the record.
constexpr common::EnumText<HistoryState> kStateTexts[] = {
    {HistoryState::kWaiting, "WAITING"},         {HistoryState::kRunning, "RUNNING"},
    {HistoryState::kCompleted, "COMPLETED"},     {HistoryState::kFailed, "FAILED"},
    {HistoryState::kRejected, "REJECTED"},       {HistoryState::kCancelled, "CANCELLED"},
    {HistoryState::kInterrupted, "INTERRUPTED"},
};

std::string_view HistoryStateText(HistoryState state) {
  return common::TextOf(kStateTexts, state);
}

std::optional<HistoryState> HistoryStateFromText(std::string_view text) {
  return common::ValueOf(kStateTexts, text);
}

bool Active(HistoryState state) {
  return state == HistoryState::kWaiting || state == HistoryState::kRunning;
}

std::string_view HistoryRecord::StateText() const {
  return State == HistoryState::kUnknown ? std::string_view(UnknownState) : HistoryStateText(State);
}

std::string_view HistoryItem::KindText() const {
  return ItemKindText(Kind, UnknownKind);
}

int HistoryRecord::DaysRemainingInTrash(std::int64_t nowMilli) const {
  if (TrashedAtMilli <= 0) return 0;
  // The subtraction is done in 64-bit milliseconds; 30 days are 2,592,000,000, more than a 32-bit
  // int holds.
  const std::int64_t remaining = kTrashRetentionDays * kDayMilli - (nowMilli - TrashedAtMilli);
  if (remaining <= 0) return 0;
  // Rounds up to whole days by adding one millisecond less than a day before dividing. With 1 ms
  // left that is 86,400,000 / 86,400,000 = 1; with exactly 30 days left it stays 30.
  const int days = static_cast<int>((remaining + kDayMilli - 1) / kDayMilli);
  return days < 1 ? 1 : days;
}

std::string HistoryRecord::PrimaryName() const {
  if (!Items.empty() && !Items.front().Name.empty()) return Items.front().Name;
  return PeerName;
}

// Writes the records in the order given, so sorting is up to the caller. The pointers are
// dereferenced without a check and must not be null.
std::string EncodeHistoryRecords(const std::vector<const HistoryRecord*>& records) {
  Writer w;
  w.out.reserve(records.size() * 512);
  w.open('[');
  for (const HistoryRecord* r : records) {
    w.element();
    writeRecord(w, *r);
  }
  w.close(']', records.empty());
  // A member of a local object is not moved implicitly on return, so without std::move the whole
  // text would be copied.
  return std::move(w.out);
}

common::Result<std::vector<HistoryRecord>> DecodeHistoryRecords(std::string_view text) {
  // With the error_code overload, malformed JSON is reported through ec instead of an exception.
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) return common::Fail("invalid history file: " + ec.message());
  if (!v.is_array()) return common::Fail("invalid history file: not an array");
  std::vector<HistoryRecord> out;
  out.reserve(v.get_array().size());
  for (const auto& rv : v.get_array()) {
    // One bad record discards those decoded before it: callers get all of the file or an error.
    // Records that share an id are all returned.
    auto r = recordFromJSON(rv);
    if (!r) return common::Fail(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace kestrava::quicktransfer
