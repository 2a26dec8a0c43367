// The environment of an engine in a test or a benchmark, so that every one of them is set up
// the same way and none of them can reach beyond this machine.
#pragma once

#include <filesystem>
#include <string>

#include "quicktransfer/engine.hpp"
#include "quicktransfer/engine_environment.hpp"

namespace kestrava::testsupport {

// Everything under `root`: the default configuration folder root/"config", received items in
// root/"Downloads", temporary files in root. A fixed host name and machine id, the real clock,
// the receiver on 127.0.0.1 with a free port, and neither discovery nor the PIN responder.
// Callers change on the copy what their case needs.
quicktransfer::EngineEnvironment LoopbackEngineEnvironment(const std::filesystem::path& root,
                                                           std::string hostName);

}  // namespace kestrava::testsupport
