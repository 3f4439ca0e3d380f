/*
 * Every copy of a promise points to one shared State holding the label, the callback and an atomic
 * settled flag. Each resolve or reject builds a Settlement and passes it to settle(), which lets
 * only the first caller through to onSettle.
 */
#include "platform/jsruntime/Promise.h"

#include <atomic>
#include <utility>

#include "platform/log/Logger.h"

namespace platform::jsruntime {

struct Promise::State {
  std::string label;
  OnSettle onSettle;
  std::atomic<bool> settled{false};
};

Promise::Promise(std::string label, OnSettle onSettle) : state_(std::make_shared<State>()) {
  state_->label = std::move(label);
  state_->onSettle = std::move(onSettle);
}

void Promise::resolve() const { settle(Settlement::resolution(std::nullopt), "resolve"); }

void Promise::resolve(nlohmann::json value) const {
  settle(Settlement::resolution(std::move(value)), "resolve");
}

void Promise::reject(const Exception& exception) const {
  settle(Settlement::rejection(exception.code(), exception.reason()), "reject");
}

void Promise::reject(const platform::Error& error) const {
  std::string code;
  if (auto errorCode = error.errorCode()) {
    code = std::move(*errorCode);
  } else {
    // With no errorCode text, domain "net" and code 5 give the rejection code "net:5".
    code = error.domain() + ":" + std::to_string(error.code());
  }
  settle(Settlement::rejection(std::move(code), error.localizedDescription()), "reject");
}

bool Promise::isSettled() const { return state_->settled.load(std::memory_order_acquire); }

void Promise::settle(Settlement settlement, const char* how) const {
  // exchange tests and sets the flag in one atomic step, so when two threads settle at once
  // exactly one sees false and goes on to call onSettle.
  if (state_->settled.exchange(true, std::memory_order_acq_rel)) {
    // A second answer would reach JavaScript as a stray message for a finished call; the first
    // one stands, and the log shows which function settles twice.
    static const platform::log::Logger logger("com.corvana.jsruntime", "ModuleHost");
    logger.log(platform::log::LogType::Error,
               "Promise of " + state_->label + " was already settled; ignored a second " + how);
    return;
  }
  // The callback runs on the settling thread, outside any lock, and only when one was given.
  if (state_->onSettle) state_->onSettle(settlement);
}

}  // namespace platform::jsruntime
