// The "/ws" half of a transfer: one control connection, from the hello that opens its session
// through the offer, status polls and the file grant, to the session's end with the connection.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "kbp/envelope.hpp"
#include "quicktransfer/transport/wss.hpp"

namespace boost::json {
class object;
}

namespace kestrava::quicktransfer {

class Receiver;
class Session;
struct Manifest;
struct receiveBinding;

// Lives on the connection's thread for as long as the connection; only that thread touches it.
class ControlChannel {
 public:
  explicit ControlChannel(Receiver& receiver) : r_(receiver) {}

  // Reads envelopes and answers each until the connection ends, then ends the session.
  void Run(WsConn conn);

 private:
  using Payload = common::Result<boost::json::object>;

  // The one response to a message, after checks in a fixed order.
  kbp::Envelope dispatch(std::string_view message);
  Payload handleBound(const kbp::Envelope& env);
  Payload handleHello(std::string_view payload);
  Payload handleOffer(std::string_view payload);
  // The offer's binding, registered unless the session has one already (null then).
  common::Result<std::shared_ptr<receiveBinding>> registerBinding(const Manifest& manifest,
                                                                  const std::string& digest);
  Payload handleStatus();
  Payload handleStart();
  Payload handleCancel();
  // The connection is gone: its session and binding go with it.
  void endSession();

  Receiver& r_;
  std::string source_;
  std::shared_ptr<Session> session_;  // opened by the hello
};

}  // namespace kestrava::quicktransfer
