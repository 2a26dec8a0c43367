// A file's identity as the send's state files keep it: five integer fields beside the others of
// an entry. Identities are unsigned while JSON integers here are int64, so the volume and file
// id travel as their bit pattern.
#pragma once

#include <boost/json/object.hpp>

#include "sysplatform/fsatomic/file_identity.hpp"

namespace kestrava::quicktransfer {

void PutFileIdentity(boost::json::object& o, const sysplatform::fsatomic::FileIdentity& id);
// False when a field is missing or not an integer.
bool ReadFileIdentity(const boost::json::object& o, sysplatform::fsatomic::FileIdentity& id);

}  // namespace kestrava::quicktransfer
