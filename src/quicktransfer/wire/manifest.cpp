// The manifest's JSON form: decoding that tells absent lists from present ones, and encoding
// that leaves empty lists out.
#include "quicktransfer/wire/manifest.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "common/json_fields.hpp"

namespace kestrava::quicktransfer {
namespace json = boost::json;
namespace {

using common::Fail;
using common::Result;
using common::Status;

std::string fieldSubject(std::string_view field) {
  return "manifest field \"" + std::string(field) + "\"";
}

// Builds messages such as: manifest field "items" must be an array.
common::Error typeError(std::string_view field, std::string_view want) {
  return common::Error(fieldSubject(field) + " must be " + std::string(want));
}

// The shared strict readers, worded for the manifest; a JSON null leaves the field untouched.
// Only integral JSON numbers that fit in 64 signed bits: 1.0, 1e3 and 2^63 are refused.
Status readString(const json::value& v, std::string_view field, std::string& out) {
  return common::ExpectJSONString(v, fieldSubject(field), out);
}

Status readInt(const json::value& v, std::string_view field, std::int64_t& out) {
  return common::ExpectJSONInt64(v, fieldSubject(field), out);
}

Status readBool(const json::value& v, std::string_view field, bool& out) {
  return common::ExpectJSONBool(v, fieldSubject(field), out);
}

// Decodes one element of folderEntries. A null element yields a default entry instead of an error,
// and keys other than the three below are skipped.
Result<FolderEntry> entryFromJSON(const json::value& v) {
  FolderEntry e;
  if (v.is_null()) return e;
  // Names the list, not the element, because what is wrong is the type of the array's content.
  if (!v.is_object()) return Fail(typeError("folderEntries", "an array of objects"));
  for (const auto& kv : v.get_object()) {
    const std::string_view k = kv.key();
    Status st;
    if (k == "path") {
      st = readString(kv.value(), "folderEntries.path", e.Path);
    } else if (k == "directory") {
      st = readBool(kv.value(), "folderEntries.directory", e.Directory);
    } else if (k == "sizeBytes") {
      st = readInt(kv.value(), "folderEntries.sizeBytes", e.SizeBytes);
    }
    if (!st) return Fail(st.error());
  }
  return e;
}

}  // namespace

// Walks the keys that are present, so an absent one leaves its member at the default. The first
// bad field ends the decode with its error, and nothing partial is returned. Batch items are
// manifests too, so the function calls itself for them.
Result<Manifest> ManifestFromJSON(const json::value& value) {
  Manifest m;
  // Returns before the kind is resolved, so Kind keeps its default here, whereas an object without
  // a "kind" key goes through TakeItemKind.
  if (value.is_null()) return m;
  if (!value.is_object()) return Fail(common::Error("manifest must be a JSON object"));
  for (const auto& kv : value.get_object()) {
    const std::string_view k = kv.key();
    const json::value& v = kv.value();
    Status st;
    if (k == "transferId") {
      st = readString(v, k, m.TransferID);
    } else if (k == "itemId") {
      st = readString(v, k, m.ItemID);
    } else if (k == "kind") {
      // The raw text is parked in UnknownKind whatever it says; TakeItemKind sorts it out once the
      // loop is done.
      st = readString(v, k, m.UnknownKind);
    } else if (k == "name") {
      st = readString(v, k, m.Name);
    } else if (k == "sizeBytes") {
      st = readInt(v, k, m.SizeBytes);
    } else if (k == "sha256") {
      st = readString(v, k, m.SHA256);
    } else if (k == "items") {
      if (v.is_null()) {
        // Null counts as absent: the optional ends up empty, not holding an empty list.
        m.Items.reset();
        continue;
      }
      if (!v.is_array()) return Fail(typeError(k, "an array"));
      // Filled in a local and moved into the manifest only once every element has decoded.
      std::vector<Manifest> items;
      items.reserve(v.get_array().size());
      for (const auto& e : v.get_array()) {
        auto item = ManifestFromJSON(e);
        if (!item) return Fail(item.error());
        items.push_back(std::move(*item));
      }
      // An empty array still engages the optional, so "items": [] stays distinguishable from a
      // missing key.
      m.Items = std::move(items);
    } else if (k == "folderEntries") {
      if (v.is_null()) {
        m.FolderEntries.reset();
        continue;
      }
      if (!v.is_array()) return Fail(typeError(k, "an array"));
      std::vector<FolderEntry> entries;
      entries.reserve(v.get_array().size());
      for (const auto& e : v.get_array()) {
        auto entry = entryFromJSON(e);
        if (!entry) return Fail(entry.error());
        entries.push_back(std::move(*entry));
      }
      // As with items, an empty array is kept as a present, empty list.
      m.FolderEntries = std::move(entries);
    }
    // A key that matched no branch leaves the status at success, so unrecognised fields are
    // ignored.
    if (!st) return Fail(st.error());
  }
  // A kind this version does not know is kept as text; the rules refuse it, quoting it.
  m.Kind = TakeItemKind(m.UnknownKind);
  return m;
}

// Syntax errors come back as the parser's own message, while errors of shape come from
// ManifestFromJSON.
Result<Manifest> DecodeManifest(std::string_view text) {
  json::error_code ec;
  const json::value v = json::parse(text, ec);
  if (ec) return Fail(ec.message());
  return ManifestFromJSON(v);
}

// The six scalar fields are written even when empty or zero; only the two lists can be left out. A
// manifest decoded from "items": [] is therefore encoded without the key, and the difference
// between empty and absent is lost on the way out.
json::value ManifestToJSON(const Manifest& m) {
  json::object obj;
  // Room for the six scalar fields and the two lists.
  obj.reserve(8);
  obj["transferId"] = m.TransferID;
  obj["itemId"] = m.ItemID;
  // Uses KindText so that an unrecognised kind goes out with the text it came in with.
  obj["kind"] = m.KindText();
  obj["name"] = m.Name;
  obj["sizeBytes"] = m.SizeBytes;
  obj["sha256"] = m.SHA256;
  if (m.Items && !m.Items->empty()) {
    json::array items;
    items.reserve(m.Items->size());
    // Recurses through the same encoder, so nested items follow the same rules for omitted lists.
    for (const auto& item : *m.Items) items.push_back(ManifestToJSON(item));
    obj["items"] = std::move(items);
  }
  if (m.FolderEntries && !m.FolderEntries->empty()) {
    json::array entries;
    entries.reserve(m.FolderEntries->size());
    for (const auto& e : *m.FolderEntries) {
      json::object eo;
      eo.reserve(3);
      eo["path"] = e.Path;
      eo["directory"] = e.Directory;
      eo["sizeBytes"] = e.SizeBytes;
      entries.push_back(std::move(eo));
    }
    obj["folderEntries"] = std::move(entries);
  }
  return obj;
}

// For kUnknown the view points into this manifest's UnknownKind, so it is valid only while the
// manifest lives and that string is unchanged.
std::string_view Manifest::KindText() const {
  return ItemKindText(Kind, UnknownKind);
}

// Lets callers loop over items without asking whether there is a batch. A batch of three gives a
// span of three; a single file gives a span of one, the manifest itself. A batch whose list is
// absent also yields itself, while one with a present but empty list yields nothing. The span
// borrows from the argument, which must outlive it.
std::span<const Manifest> ItemsOf(const Manifest& manifest) {
  if (manifest.Kind == ItemKind::kBatch && manifest.Items) return *manifest.Items;
  return {&manifest, 1};
}

std::string EncodeManifest(const Manifest& m) { return json::serialize(ManifestToJSON(m)); }

}  // namespace kestrava::quicktransfer
