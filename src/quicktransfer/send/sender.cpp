// The send's cancel handle with its polite cancellation, the control channel's request/response
// call, and small shared helpers of the send pipeline.
#include "quicktransfer/send/sender.hpp"

#include <boost/json/serialize.hpp>

#include <fmt/format.h>

#include <thread>

#include "common/host_port.hpp"
#include "common/random.hpp"
#include "common/strings.hpp"
#include "kbp/catalogue.hpp"
#include "kbp/envelope.hpp"

namespace kestrava::quicktransfer {
namespace {

// Gives one send its cancel handle, and the control channel its request and response call. The
// send task attaches its cancel function and the bound connection to the handle. Cancel takes both
// under the mutex, then notifies the receiver and fires the function from a separate thread, while
// waitGrace lets another thread wait for that to end. The three texts here are also the means by
// which rpcConnectionLost recognises an unusable answer, so each must stay distinct from any
// transport error's text.
constexpr const char* kNotTextResponse = "expected text control response";
constexpr const char* kBadEnvelope = "invalid KBP response envelope";
constexpr const char* kRejected = "receiver rejected request";

}  // namespace

std::string PeerLabel(const TargetEndpoint& target) {
  std::string label(common::TrimSpace(target.PeerName));
  // A name of only blanks trims to empty and so also falls back to host and port.
  return label.empty() ? common::FormatHostPort(target.Host, target.Port) : label;
}

std::string_view SendPhaseText(SendPhase phase) {
  switch (phase) {
    case SendPhase::Preparing:
      return "PREPARING";
    case SendPhase::Waiting:
      return "WAITING";
    case SendPhase::Sending:
      return "SENDING";
    case SendPhase::Completed:
      return "COMPLETED";
  }
  return "";
}

void ActiveSend::Cancel() {
  std::optional<WsConn> conn;
  std::map<std::string, std::string> binding;
  std::function<void()> cancelFn;
  std::shared_ptr<Grace> grace;
  {
    // Everything the thread needs is copied out here, so mu_ is free during the slow network
    // write. Only the first caller gets past the flag, so one Grace exists per send.
    std::lock_guard lk(mu_);
    if (cancelled_) return;
    cancelled_ = true;
    conn = controlConn_;
    binding = bindingJSON_;
    cancelFn = cancelFn_;
    graceDone_ = std::make_shared<Grace>();
    grace = graceDone_;
  }
  const auto release = [](const std::function<void()>& fire, Grace& g) {
    // The cancel function runs before done is set, so a waiter that sees done knows the send was
    // already told to stop.
    if (fire) fire();
    {
      std::lock_guard lk(g.mu);
      g.done = true;
    }
    g.cv.notify_all();
  };
  // On a thread of the handle's own, joined when the handle goes: Cancel must return at once.
  const bool started = cancelTask_.Spawn([conn = std::move(conn), binding = std::move(binding),
                                          cancelFn, grace, release]() mutable {
    // With no bound control channel there is nobody to tell, so both the write and the pause are
    // skipped and the cancel function fires immediately.
    if (conn && conn->Valid() && !binding.empty()) {
      boost::json::object payload;
      for (const auto& [k, v] : binding) payload[k] = v;
      if (auto id = common::NewUUIDv4()) {
        if (auto req = kbp::NewRequest(*id, std::string(kbp::type::kTransferCancel), payload)) {
          // Best effort: the receiver's answer is never read, and any failure is ignored.
          (void)conn->WriteText(kbp::Encode(*req),
                                std::chrono::system_clock::now() + kPoliteCancelWrite);
        }
      }
      std::this_thread::sleep_for(kPoliteCancelPause);
    }
    release(cancelFn, *grace);
  });
  // Without a thread the receiver is not told, but the send still stops.
  if (!started) release(cancelFn, *grace);
}

void ActiveSend::noteRecord(const HistoryRecord& record) {
  std::lock_guard lk(mu_);
  lastRecord_ = record;
}

std::optional<HistoryRecord> ActiveSend::lastRecord() const {
  std::lock_guard lk(mu_);
  return lastRecord_;
}

bool ActiveSend::isCancelled() const {
  std::lock_guard lk(mu_);
  return cancelled_;
}

void ActiveSend::waitGrace() const {
  std::shared_ptr<Grace> grace;
  {
    std::lock_guard lk(mu_);
    grace = graceDone_;
  }
  // No Grace means Cancel has not run. Waiting uses the Grace's own mutex, so the handle's other
  // methods stay usable meanwhile.
  if (!grace) return;
  std::unique_lock lk(grace->mu);
  // The write and the pause take up to 400 + 400 = 800 ms, which fits in the 900 ms limit. The
  // predicate covers a Grace that finished before this wait began.
  grace->cv.wait_for(lk, kGraceWait, [&] { return grace->done; });
}

bool ActiveSend::attachCancel(std::function<void()> cancelFn) {
  std::lock_guard lk(mu_);
  cancelFn_ = std::move(cancelFn);
  // If Cancel came first, it found no function to fire, so the caller must act on a true result
  // itself.
  return cancelled_;
}

void ActiveSend::attachControl(WsConn conn, std::map<std::string, std::string> binding) {
  std::lock_guard lk(mu_);
  controlConn_ = std::move(conn);
  bindingJSON_ = std::move(binding);
}

void ActiveSend::detachControl() {
  std::optional<WsConn> dropped;  // released after the lock: the last handle tears it down
  std::lock_guard lk(mu_);
  dropped.swap(controlConn_);
  bindingJSON_.clear();
}

common::Result<std::string> rpcCall(const CancelToken& ctx, WsConn& conn, std::string_view type,
                                    const boost::json::value& payload) {
  auto id = common::NewUUIDv4();
  if (!id) return common::Fail(id.error());
  auto req = kbp::NewRequest(*id, std::string(type), payload);
  if (!req) return common::Fail(req.error());
  const std::string bytes = kbp::Encode(*req);

  CancelHookGuard hook(ctx, [conn] { WsConn(conn).Abort(); });
  // One deadline covers both write and read: a write that takes 5 of the 20 seconds leaves 15 for
  // the answer.
  const auto deadline = std::chrono::system_clock::now() + kRPCTimeout;
  if (auto st = conn.WriteText(bytes, deadline); !st) return common::Fail(st.error());
  auto msg = conn.Read(deadline);
  if (!msg) return common::Fail(msg.error());
  if (msg->binary) return common::Fail(kNotTextResponse);
  auto env = kbp::Decode(msg->Text());
  if (!env || env->V != kbp::kVersion || env->Type != kbp::type::kResponse || env->ID != *id) {
    return common::Fail(kBadEnvelope);
  }
  // A missing OK counts as a refusal.
  if (env->OK.value_or(false)) return std::move(env->Payload);
  if (env->Error) return common::Fail(env->Error->ToError());
  return common::Fail(kRejected);
}

bool rpcConnectionLost(const common::Error& err) {
  // An error that carries RPC detail came from the receiver's answer, so the connection still
  // worked.
  if (err.FindRPC() != nullptr) return false;
  const std::string& text = err.Text();
  return text != kNotTextResponse && text != kBadEnvelope && text != kRejected;
}

}  // namespace kestrava::quicktransfer
