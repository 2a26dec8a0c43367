// The control envelope: one JSON object per WebSocket text message, its error object, the
// constructors both sides use and the codec.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace kestrava::kbp {

// The error object of a failed response; also the error value of the receiver's local operations.
struct RPCError {
  std::string Code;
  std::string Message;
  // Raw JSON, empty when absent. This system never sets it but keeps what a peer sent.
  std::string Data;

  // "CODE: message", the form in which the error is shown.
  std::string Text() const;
  // The same error as a common error value that still carries the code and message.
  common::Error ToError() const;

  bool operator==(const RPCError&) const = default;
};

struct Envelope {
  std::int64_t V = 0;
  std::string ID;
  std::string Type;
  std::int64_t TS = 0;
  // Raw JSON text of the payload, empty when there is none: compact JSON when built by the
  // constructors, the peer's exact bytes for the value after Decode. Encode writes it verbatim.
  std::string Payload;
  std::optional<bool> OK;
  std::optional<RPCError> Error;

  bool operator==(const Envelope&) const = default;
};

RPCError NewRPCError(std::string code, std::string message);

// A request stamped with the current time; the payload variant fails only when the payload
// cannot be written as JSON.
Envelope NewRequest(std::string id, std::string type);
common::Result<Envelope> NewRequest(std::string id, std::string type,
                                    const boost::json::value& payload);

// A success response repeating the request's id.
Envelope NewOKResponse(std::string id);
common::Result<Envelope> NewOKResponse(std::string id, const boost::json::value& payload);

// A failure response; `id` is empty when the request could not be read.
Envelope NewErrorResponse(std::string id, std::string code, std::string message);

// Compact JSON with the keys in the order v, id, type, ts, payload, ok, error; absent optionals
// are left out.
std::string Encode(const Envelope& envelope);

// Requires a JSON object holding the keys "v", "id" and "type" ("missing v", "missing id",
// "missing type", in that order); syntax errors and wrongly typed fields fail with the decoder's
// text. Unknown keys are ignored; neither version nor type is checked here.
common::Result<Envelope> Decode(std::string_view bytes);

// The RPC error an error is or wraps, if any.
std::optional<RPCError> AsRPCError(const common::Error& err);
// The error object a failure response carries for `err`: its RPC code and message when it is or
// wraps one, otherwise INTERNAL_ERROR with the error's text.
RPCError ToRPCError(const common::Error& err);

}  // namespace kestrava::kbp
