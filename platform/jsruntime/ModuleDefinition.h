#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/jsruntime/Argument.h"
#include "platform/jsruntime/Promise.h"

namespace platform::jsruntime {

// The converted arguments of one call, one per declared Argument in order; an optional argument
// that was left out or null is null here.
using Arguments = std::vector<nlohmann::json>;

// What a native module offers JavaScript: its name, the events it sends, its asynchronous
// functions and its create and destroy hooks. A module's definition() builds one; the module host
// reads it once, when it creates the module.
//
//   ModuleDefinition definition() override {
//     ModuleDefinition d("HubNetwork");
//     d.events({"hubSseChunk"});
//     d.asyncFunction("closeHubSse", {Argument::text("streamId")},
//                     [this](const Arguments& args, Promise promise) { ... promise.resolve(); });
//     return d;
//   }
//
// Bodies may capture the module's `this`: the host keeps the module alive while any of its
// bodies can still run.
class ModuleDefinition {
 public:
  // Where the host runs a function's body.
  enum class RunOn { kMethodQueue, kMainQueue };

  // A body that settles its promise itself, now or later, from any thread.
  using AsyncBody = std::function<void(const Arguments&, Promise)>;
  // A body that answers at once: a value resolves the promise, an error rejects it (see
  // Promise::reject(const platform::Error&)).
  using ThrowingBody =
      std::function<std::expected<nlohmann::json, platform::Error>(const Arguments&)>;

  struct Function {
    std::string name;
    std::vector<Argument> arguments;
    AsyncBody body;
    RunOn runOn = RunOn::kMethodQueue;
  };

  explicit ModuleDefinition(std::string name);

  ModuleDefinition& events(std::vector<std::string> names);
  ModuleDefinition& asyncFunction(std::string name, std::vector<Argument> arguments, AsyncBody body,
                                  RunOn runOn = RunOn::kMethodQueue);
  ModuleDefinition& throwingFunction(std::string name, std::vector<Argument> arguments,
                                     ThrowingBody body, RunOn runOn = RunOn::kMethodQueue);
  // Runs on the main queue when the host creates the module, before JavaScript can call it.
  ModuleDefinition& onCreate(std::function<void()> hook);
  // Runs on the module host's method queue when the runtime goes, after the bodies queued
  // there before.
  ModuleDefinition& onDestroy(std::function<void()> hook);

  const std::string& name() const { return name_; }
  const std::vector<std::string>& eventNames() const { return events_; }
  const std::vector<Function>& functions() const { return functions_; }
  const std::function<void()>& createHook() const { return onCreate_; }
  const std::function<void()>& destroyHook() const { return onDestroy_; }

 private:
  std::string name_;
  std::vector<std::string> events_;
  std::vector<Function> functions_;
  std::function<void()> onCreate_;
  std::function<void()> onDestroy_;
};

}  // namespace platform::jsruntime
