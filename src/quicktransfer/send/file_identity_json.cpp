/*
 * Stores a file identity in a caller's JSON object and reads it back, so both functions must keep
 * using the same five keys.
 */
#include "quicktransfer/send/file_identity_json.hpp"

#include "common/json_fields.hpp"

namespace kestrava::quicktransfer {

void PutFileIdentity(boost::json::object& o, const sysplatform::fsatomic::FileIdentity& id) {
  o["device"] = static_cast<std::int64_t>(id.device);
  o["fileId"] = static_cast<std::int64_t>(id.fileId);
  o["sizeBytes"] = id.sizeBytes;
  o["modifiedNs"] = id.modifiedNs;
  o["changedNs"] = id.changedNs;
}

bool ReadFileIdentity(const boost::json::object& o, sysplatform::fsatomic::FileIdentity& id) {
  // Presence is tested first, so a missing field fails here however the integer reader treats
  // absence.
  for (const char* key : {"device", "fileId", "sizeBytes", "modifiedNs", "changedNs"}) {
    if (!o.contains(key)) return false;
  }
  std::int64_t device = 0;
  std::int64_t fileId = 0;
  if (!common::ReadInt64Field(o, "device", device) || !common::ReadInt64Field(o, "fileId", fileId) ||
      !common::ReadInt64Field(o, "sizeBytes", id.sizeBytes) ||
      !common::ReadInt64Field(o, "modifiedNs", id.modifiedNs) ||
      !common::ReadInt64Field(o, "changedNs", id.changedNs)) {
    return false;
  }
  // Undoes the cast in PutFileIdentity: an id of 2^64-1 is stored as -1 and comes back as 2^64-1.
  id.device = static_cast<std::uint64_t>(device);
  id.fileId = static_cast<std::uint64_t>(fileId);
  return true;
}

}  // namespace kestrava::quicktransfer
