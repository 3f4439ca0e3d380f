#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/jsruntime/Module.h"

namespace platform::jsruntime {

// The native side of a runtime's module bridge: creates the registered modules, answers the
// runtime's calls by running function bodies, and carries settlements and events back.
//
// Messages are JSON objects (see RuntimeInstance for the wire form):
//   in:  {"type":"call","id":7,"module":"M","function":"f","args":[...]}
//   out: {"type":"resolve","id":7[,"value":v]}   {"type":"reject","id":7,"code":c,"message":m}
//        {"type":"event","module":"M","name":"e","body":{...}}
//
// Lives on the main queue: create it, hand it messages and invalidate it there. Every body runs
// on the host's one serial method queue "com.corvana.jsruntime.methodQueue", or on the main queue
// when its function asks for it; each run keeps its module alive. A call whose arguments do not
// convert to the declared types is refused before any body runs, with the rejection code
// "E_INVALID_ARGUMENTS". Bad messages are refused and logged; nothing a runtime sends crashes it.
class ModuleHost {
 public:
  // Delivers one outgoing message. Called from any thread, possibly at once; must be thread-safe.
  using Send = std::function<void(const nlohmann::json&)>;

  static constexpr const char* kInvalidArgumentsCode = "E_INVALID_ARGUMENTS";
  static constexpr const char* kMethodQueueLabel = "com.corvana.jsruntime.methodQueue";

  // Creates one module from each factory, in order, and runs each create hook right after its
  // module is made. A module whose name is already taken is logged and left out.
  ModuleHost(const std::vector<ModuleFactory>& factories, Send send);
  // Runs the destroy hooks now, on the method queue, unless invalidate() has.
  // Requires: not called on the method queue.
  ~ModuleHost();
  ModuleHost(const ModuleHost&) = delete;
  ModuleHost& operator=(const ModuleHost&) = delete;

  // Returns what JavaScript needs to build NativeModules:
  // [{"name":"M","functions":["f",...],"events":["e",...]}, ...] in creation order.
  nlohmann::json describeModules() const;

  // Handles one message received from the runtime.
  void handleMessage(const nlohmann::json& message);

  // Ends the modules' life: stops their events, runs each destroy hook on the method queue after
  // the bodies queued there, then releases the modules and queues `done` on the main queue.
  // Later messages are refused.
  void invalidate(std::function<void()> done);

  // Returns the live module named `name`, or null.
  std::shared_ptr<Module> module(const std::string& name) const;

 private:
  struct Entry;
  class Outlet;

  void call(const nlohmann::json& message);

  Send send_;
  dispatch::Queue methodQueue_;
  std::vector<std::shared_ptr<Entry>> entries_;
  std::map<std::string, std::shared_ptr<Entry>, std::less<>> byName_;
  bool invalidated_ = false;
};

}  // namespace platform::jsruntime
