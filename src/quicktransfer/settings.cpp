// Settings defaults, the strict decoding and exact encoding of the settings file, and the merge
// rules applied at every start.
#include "quicktransfer/settings.hpp"

#include <algorithm>
#include <boost/json.hpp>
#include <fstream>
#include <system_error>

#include "common/json_fields.hpp"
#include "common/random.hpp"
#include "common/strings.hpp"
#include "quicktransfer/wire/patterns.hpp"
#include "sysplatform/fsatomic/atomic_write.hpp"
#include "sysplatform/fsatomic/dirs.hpp"
#include "sysplatform/fsatomic/file_stat.hpp"
#include "sysplatform/machineid/host_name.hpp"
#include "sysplatform/machineid/machine_id.hpp"
#include "sysplatform/mdns/instance_name.hpp"

namespace kestrava::quicktransfer {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// A settings file is a few kilobytes even with many trusted devices; a huge one is not ours and
// is replaced by the defaults rather than read into memory.
constexpr std::uintmax_t kMaxSettingsFileBytes = 4 << 20;

// --- encoding -------------------------------------------------------------------------------

void appendIndent(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }

// Writes `v` by recursion with no indentation before it and no newline after it, so the caller can
// place it straight after a key. `depth` belongs to the line the value starts on: members go one
// level deeper and the closing bracket returns to `depth`. From depth 0, "trustedPeers" is
// indented by 2 spaces, each peer object by 4 and that object's keys by 6.
void appendIndented(std::string& out, const json::value& v, int depth) {
  if (v.is_object()) {
    const json::object& obj = v.get_object();
    if (obj.empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    bool first = true;
    for (const auto& kv : obj) {
      if (!first) out += ",\n";
      first = false;
      appendIndent(out, depth + 1);
      // The key goes through the serializer as a JSON string so that it gets its quotes and any
      // escapes it needs.
      out += json::serialize(json::string(kv.key()));
      out += ": ";
      appendIndented(out, kv.value(), depth + 1);
    }
    out += '\n';
    appendIndent(out, depth);
    out += '}';
  } else if (v.is_array()) {
    const json::array& arr = v.get_array();
    if (arr.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    bool first = true;
    for (const auto& item : arr) {
      if (!first) out += ",\n";
      first = false;
      appendIndent(out, depth + 1);
      appendIndented(out, item, depth + 1);
    }
    out += '\n';
    appendIndent(out, depth);
    out += ']';
  } else {
    out += json::serialize(v);
  }
}

// boost::json objects keep insertion order, so the order of these assignments is the key order in
// the file; moving one changes the encoded bytes.
json::value toJSON(const Settings& s) {
  json::object obj;
  obj["deviceId"] = s.DeviceID;
  obj["deviceName"] = s.DeviceName;
  obj["receiveDir"] = s.ReceiveDir;
  obj["trustedAutoSave"] = s.TrustedAutoSave;
  // Leaving the key out loses nothing: decodeSettings reads a missing "trustedPeers" as an empty
  // list.
  if (!s.TrustedPeers.empty()) {
    json::array peers;
    for (const TrustedPeer& p : s.TrustedPeers) {
      json::object po;
      po["certSha256"] = p.CertSHA256;
      po["name"] = p.Name;
      if (!p.Platform.empty()) po["platform"] = p.Platform;
      po["addedAtMilli"] = p.AddedAtMilli;
      peers.emplace_back(std::move(po));
    }
    obj["trustedPeers"] = std::move(peers);
  }
  obj["closeToTray"] = s.CloseToTray;
  obj["themeMode"] = s.ThemeMode;
  return obj;
}

// --- decoding -------------------------------------------------------------------------------

// What the file held, and which of the keys whose absence matters were present.
struct DecodedSettings {
  Settings settings;
  // The two flags tell a stored `false` from a missing key. loadOrInitSettings copies the bool
  // only when its flag is set; otherwise the default of `true` stays.
  bool hasTrustedAutoSave = false;
  bool hasCloseToTray = false;
};

// All or nothing: one field reader returning false, or a peer entry of the wrong kind, discards
// the whole document, and the caller then keeps its defaults for every setting. Keys not asked for
// here are ignored, and they disappear when the file is next written.
std::optional<DecodedSettings> decodeSettings(std::string_view text) {
  std::error_code ec;
  json::value root = json::parse(text, ec);
  if (ec || !root.is_object()) return std::nullopt;
  const json::object& obj = root.get_object();
  DecodedSettings d;
  Settings& s = d.settings;
  // A fresh Settings starts with the program's defaults (true, true, "system"). They are cleared
  // so that the record holds only what the file said; an empty theme then fails IsThemeMode and
  // the merge keeps its own default.
  s.TrustedAutoSave = false;
  s.CloseToTray = false;
  s.ThemeMode.clear();
  if (!common::ReadStringField(obj, "deviceId", s.DeviceID) ||
      !common::ReadStringField(obj, "deviceName", s.DeviceName) ||
      !common::ReadStringField(obj, "receiveDir", s.ReceiveDir) ||
      !common::ReadBoolField(obj, "trustedAutoSave", s.TrustedAutoSave, &d.hasTrustedAutoSave) ||
      !common::ReadBoolField(obj, "closeToTray", s.CloseToTray, &d.hasCloseToTray) ||
      !common::ReadStringField(obj, "themeMode", s.ThemeMode)) {
    return std::nullopt;
  }
  // A missing or null list means no trusted devices, while any other non-array value rejects the
  // file.
  if (const json::value* peers = obj.if_contains("trustedPeers");
      peers != nullptr && !peers->is_null()) {
    if (!peers->is_array()) return std::nullopt;
    for (const json::value& item : peers->get_array()) {
      TrustedPeer p;
      if (item.is_object()) {
        const json::object& po = item.get_object();
        if (!common::ReadStringField(po, "certSha256", p.CertSHA256) ||
            !common::ReadStringField(po, "name", p.Name) || !common::ReadStringField(po, "platform", p.Platform) ||
            !common::ReadInt64Field(po, "addedAtMilli", p.AddedAtMilli)) {
          return std::nullopt;
        }
      } else if (!item.is_null()) {
        return std::nullopt;
      }
      // A null entry arrives here as a blank peer. It does not survive the merge, because
      // normaliseTrustedPeer refuses its empty fingerprint.
      s.TrustedPeers.push_back(std::move(p));
    }
  }
  return d;
}

// Gives nothing for a file that is missing, empty, unreadable or too large, which the caller
// treats alike. The limit is inclusive: 4194304 bytes are still read, one more is not.
std::optional<std::string> readSettingsFile(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size == 0 || size > kMaxSettingsFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  // The file may have shrunk since its size was taken; cutting to the count really read keeps
  // padding zero bytes away from the JSON parser.
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.empty()) return std::nullopt;
  return text;
}

// Changes only a leading ASCII letter, independent of the locale: "linux" becomes "Linux", and an
// empty word stays empty.
std::string capitalised(std::string word) {
  if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return word;
}

}  // namespace

bool IsThemeMode(std::string_view mode) {
  return mode == "system" || mode == "light" || mode == "dark";
}

// Only the argument is normalised. The stored fingerprints are compared as they are, so they must
// already be in the lower-case form that normaliseTrustedPeer produces.
bool IsTrustedIn(const Settings& settings, std::string_view certSha256) {
  const std::string fp = common::ToLowerASCII(common::TrimSpace(certSha256));
  if (!IsSHA256Hex(fp)) return false;
  return std::any_of(settings.TrustedPeers.begin(), settings.TrustedPeers.end(),
                     [&](const TrustedPeer& p) { return p.CertSHA256 == fp; });
}

// The operating system name is read here, once; the other answers are callables that do their work
// only when loading asks for them.
SettingsEnvironment PlatformSettingsEnvironment() {
  SettingsEnvironment env;
  env.hostName = [] { return sysplatform::machineid::HostName(); };
  env.osName = sysplatform::machineid::OperatingSystemName();
  env.machineID = [] { return sysplatform::machineid::ProtectedID(kAppID); };
  env.defaultReceiveDir = [] { return sysplatform::fsatomic::DefaultReceiveDir(kAppFolderName); };
  env.tempDir = [] {
    std::error_code ec;
    fs::path p = fs::temp_directory_path(ec);
    // An empty path stands for failure, so no exception or error code reaches the caller.
    return ec ? fs::path() : p;
  };
  return env;
}

std::string defaultDeviceName(const SettingsEnvironment& env) {
  std::string host;
  if (env.hostName) {
    if (auto h = env.hostName()) host = *h;
  }
  // ".local" is 6 characters, so "studio.local" becomes "studio". A host named just ".local"
  // becomes empty and takes the fallback on the next line, as does a failed host name lookup.
  if (host.size() >= 6 && host.ends_with(".local")) host.resize(host.size() - 6);
  if (common::TrimSpace(host).empty()) host = "Kestrava " + capitalised(env.osName);
  return sysplatform::mdns::SanitizeInstanceName(host, "Kestrava Desktop");
}

std::optional<TrustedPeer> normaliseTrustedPeer(const TrustedPeer& peer) {
  TrustedPeer out;
  out.CertSHA256 = common::ToLowerASCII(common::TrimSpace(peer.CertSHA256));
  if (!IsSHA256Hex(out.CertSHA256)) return std::nullopt;
  out.Name = std::string(common::TrimSpace(peer.Name));
  // Taking 8 characters is always possible here, since the check above has already required a
  // full-length fingerprint.
  if (out.Name.empty()) out.Name = out.CertSHA256.substr(0, 8);
  out.Platform = std::string(common::TrimSpace(peer.Platform));
  out.AddedAtMilli = peer.AddedAtMilli;
  return out;
}

std::string encodeSettings(const Settings& settings) {
  std::string out;
  appendIndented(out, toJSON(settings), 0);
  return out;
}

common::Status saveSettingsFile(const fs::path& path, const Settings& settings) {
  return sysplatform::fsatomic::WriteFileAtomic(path, encodeSettings(settings),
                                                sysplatform::fsatomic::kPrivateFileMode);
}

// Builds a complete set of defaults first, then lets each usable value from the file replace its
// own default, so one blank or unknown value does not cost the others.
Settings loadOrInitSettings(const fs::path& path, bool useMachineID, const SettingsEnvironment& env,
                            bool rewrite) {
  Settings defaults;

  fs::path receiveDir;
  if (env.defaultReceiveDir) {
    if (auto dir = env.defaultReceiveDir()) receiveDir = *dir;
  }
  // The temporary folder is asked for only when no default receive folder could be had; if that is
  // empty too, the default stays empty.
  if (receiveDir.empty() && env.tempDir) receiveDir = env.tempDir();
  defaults.ReceiveDir = sysplatform::fsatomic::PathToUTF8(receiveDir);

  const std::string fallbackName = defaultDeviceName(env);
  defaults.DeviceName = fallbackName;

  bool haveMachineID = false;
  if (useMachineID && env.machineID) {
    if (auto id = env.machineID(); id && !id->empty()) {
      defaults.DeviceID = *id;
      haveMachineID = true;
    }
  }
  // This random id lasts only if it reaches the file: with `rewrite` false and no id stored, the
  // next load makes a different one. If generation fails, the id is empty.
  if (!haveMachineID) defaults.DeviceID = common::NewUUIDv4().value_or("");

  Settings merged = defaults;
  if (auto text = readSettingsFile(path)) {
    if (auto decoded = decodeSettings(*text)) {
      const Settings& file = decoded->settings;
      // A machine id outranks the stored one, and the rewrite below then puts it in the file. The
      // stored id counts only when no machine id was obtained.
      if (!haveMachineID && !file.DeviceID.empty()) merged.DeviceID = file.DeviceID;
      if (!common::TrimSpace(file.DeviceName).empty()) {
        merged.DeviceName = sysplatform::mdns::SanitizeInstanceName(file.DeviceName, fallbackName);
      }
      // Trimming serves the blank test only; the path is kept exactly as stored, since blanks can
      // be part of a folder name.
      if (!common::TrimSpace(file.ReceiveDir).empty()) merged.ReceiveDir = file.ReceiveDir;
      if (decoded->hasTrustedAutoSave) merged.TrustedAutoSave = file.TrustedAutoSave;
      for (const TrustedPeer& p : file.TrustedPeers) {
        // Entries without a valid fingerprint are dropped one by one, and the rest keep their
        // order.
        if (auto n = normaliseTrustedPeer(p)) merged.TrustedPeers.push_back(std::move(*n));
      }
      if (decoded->hasCloseToTray) merged.CloseToTray = file.CloseToTray;
      if (IsThemeMode(file.ThemeMode)) merged.ThemeMode = file.ThemeMode;
    }
  }
  // Rewritten at once, so a missing or broken file becomes the defaults and normalised values
  // replace what was read. Failing to write does not stop the start.
  if (rewrite) (void)saveSettingsFile(path, merged);
  return merged;
}

}  // namespace kestrava::quicktransfer
