#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/jsruntime/ModuleDefinition.h"

namespace platform::jsruntime {

// The base of every native module that JavaScript can reach as NativeModules.<name>.
//
// A module describes itself in definition(); the module host creates it once per runtime,
// through a ModuleFactory, and holds it with shared ownership while the runtime lives, so the
// module and the objects it makes may keep std::weak_ptr references to it (weak_from_this()).
// A module is not copied or moved.
class Module : public std::enable_shared_from_this<Module> {
 public:
  // Where a module's events go; the module host installs one when it creates the module.
  class EventOutlet {
   public:
    virtual ~EventOutlet() = default;
    // Called on the main queue.
    virtual void send(const std::string& name, nlohmann::json body) = 0;
  };

  Module() = default;
  virtual ~Module() = default;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // Returns what the module offers. Called once by the module host, on the main queue.
  virtual ModuleDefinition definition() = 0;

  // Sends event `name` with the object `body` to the JavaScript listeners of this module.
  // Thread-safe: events always go out on the main queue, at once when called there, otherwise
  // queued there in call order. An event the definition does not declare, or a body that is not
  // a JSON object, is refused and logged. Events sent when no runtime holds the module (before
  // it is created or after the runtime has gone) are dropped.
  void sendEvent(const std::string& name, nlohmann::json body);

  // Used by the module host only.
  void setEventOutlet(std::weak_ptr<EventOutlet> outlet);

 private:
  void deliver(const std::string& name, nlohmann::json body);

  std::mutex mutex_;
  std::weak_ptr<EventOutlet> outlet_;  // guarded by mutex_
};

// Makes a new instance of one module type: [] { return std::make_shared<HubNetworkModule>(); }
using ModuleFactory = std::function<std::shared_ptr<Module>()>;

}  // namespace platform::jsruntime
