/*
 * Bridges hub discovery and the Thread border-router browse to the JavaScript runtime. onCreate
 * builds an EventEmitter that forwards ControllerDiscovery's reports as module events, and stores
 * both objects under the mutex. Each async function first takes its own copy of that pointer, then
 * runs the work on the main queue, where the browse objects live, and settles the promise there.
 * browseThreadBorderRouters creates one ThreadBorderRouterDiscovery on first use, with the module
 * as its delegate. It answers after the browse time with the snapshot that didUpdateRouters fills.
 * onDestroy takes the objects out under the mutex and stops them on the main queue.
 */
#include "network/ControllerDiscoveryModule.h"

#include <functional>
#include <string>
#include <utility>
#include <variant>

#include "common/CodedRejection.h"
#include "network/DiscoveryLogText.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Time.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

using platform::dispatch::Queue;
using platform::jsruntime::Argument;
using platform::jsruntime::Arguments;
using platform::jsruntime::ModuleDefinition;
using platform::jsruntime::Promise;

// These event names are registered in definition(), and every sendEvent call uses these same
// constants, so the two stay in step.
constexpr const char* kControllerDiscoveredEvent = "controllerDiscovered";
constexpr const char* kControllerRemovedEvent = "controllerRemoved";
constexpr const char* kDiscoveryErrorEvent = "discoveryError";
constexpr const char* kDiscoveryErrorCode = "DISCOVERY_ERROR";
constexpr const char* kNotInitialized = "Discovery not initialized";

// Applies when timeoutMs is missing or not a number.
constexpr platform::dispatch::Seconds kDefaultBrowseTime = 1.5;
// The browse's own time end publishes the table; the answer waits a little longer for it.
constexpr platform::dispatch::Seconds kAnswerAfterBrowseEnd = 0.05;

// Used both by the emitter and by didFail, so hub errors and border-router errors reach JavaScript
// in the same shape.
nlohmann::json errorPayload(const platform::Error& error) {
  return {{"message", error.localizedDescription()},
          {"code", error.code()},
          {"domain", error.domain()}};
}

// Builds the "[key: value, key: value]" text for log lines. Strings are escaped, integers are
// written in decimal, and any other kind of value appears as "…".
std::string describeUserInfo(const platform::ErrorInfo& info) {
  std::string text = "[";
  for (const auto& [key, value] : info) {
    // A size above 1 means an entry already follows the "[". The separator therefore goes only
    // before the second and later entries.
    if (text.size() > 1) text += ", ";
    text += escapedForLog(key) + ": ";
    if (const auto* string = std::get_if<std::string>(&value)) {
      text += escapedForLog(*string);
    } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
      text += std::to_string(*integer);
    } else {
      text += "…";
    }
  }
  return text + "]";
}

}  // namespace

// Passes the hub discovery's reports on as events of the module.
class ControllerDiscoveryModule::EventEmitter final : public ControllerDiscoveryDelegate {
 public:
  using SendEvent = std::function<void(const std::string&, nlohmann::json)>;

  // Knows only the send function, never the module. Whether an event is delivered is decided by
  // the function that onCreate supplies.
  explicit EventEmitter(SendEvent sendEvent) : sendEvent_(std::move(sendEvent)) {}

  void controllerDiscovered(const DiscoveredController& controller) override {
    MatterLogger::info("[ControllerDiscoveryModule] 📡 Emitting controllerDiscovered event for " +
                       escapedForLog(controller.macAddress));
    MatterLogger::debug("[ControllerDiscoveryModule] Controller details: " +
                        escapedForLog(controller.hostname) + ":" + std::to_string(controller.port) +
                        ", IP: " + escapedForLog(controller.ipAddress.value_or("none")));
    // The payload is built once: its keys are logged, and then the same object is moved into the
    // event.
    nlohmann::json payload = controller.toDictionary();
    std::string keys;
    // Only the first key is joined without a leading ", ".
    for (const auto& [key, value] : payload.items()) keys += (keys.empty() ? "" : ", ") + key;
    MatterLogger::debug("[ControllerDiscoveryModule] Event payload keys: " + keys);
    sendEvent_(kControllerDiscoveredEvent, std::move(payload));
    MatterLogger::debug("[ControllerDiscoveryModule] ✓ Event sent to JavaScript");
  }

  void controllerRemoved(const std::string& identifier) override {
    MatterLogger::info("[ControllerDiscoveryModule] 📡 Emitting controllerRemoved event for " +
                       escapedForLog(identifier));
    // The body carries only the identifier of the removed hub.
    sendEvent_(kControllerRemovedEvent, {{"identifier", identifier}});
    MatterLogger::debug("[ControllerDiscoveryModule] ✓ Event sent to JavaScript");
  }

  void discoveryError(const platform::Error& error) override {
    MatterLogger::error("[ControllerDiscoveryModule] ✗ Emitting discoveryError event: " +
                        escapedForLog(error.localizedDescription()));
    MatterLogger::error("[ControllerDiscoveryModule] Error code: " + std::to_string(error.code()) +
                        ", domain: " + error.domain());
    // The user info gets a log line only when it has entries.
    if (!error.userInfo().empty()) {
      MatterLogger::error("[ControllerDiscoveryModule] Error userInfo: " +
                          describeUserInfo(error.userInfo()));
    }
    sendEvent_(kDiscoveryErrorEvent, errorPayload(error));
    MatterLogger::debug("[ControllerDiscoveryModule] ✓ Error event sent to JavaScript");
  }

 private:
  SendEvent sendEvent_;
};

// browseThreadBorderRouters takes one optional argument, timeoutMs, in milliseconds. The other
// three functions take no arguments.
ModuleDefinition ControllerDiscoveryModule::definition() {
  ModuleDefinition d(kModuleName);
  d.events({kControllerDiscoveredEvent, kControllerRemovedEvent, kDiscoveryErrorEvent});
  d.onCreate([this] { onCreate(); });
  d.onDestroy([this] { onDestroy(); });
  d.asyncFunction("startDiscovery", {}, [this](const Arguments&, Promise p) { startDiscovery(p); });
  d.asyncFunction("stopDiscovery", {}, [this](const Arguments&, Promise p) { stopDiscovery(p); });
  d.asyncFunction("getDiscoveredControllers", {},
                  [this](const Arguments&, Promise p) { getDiscoveredControllers(p); });
  d.asyncFunction("browseThreadBorderRouters", {Argument::number("timeoutMs", Argument::kOptional)},
                  [this](const Arguments& a, Promise p) { browseThreadBorderRouters(a, p); });
  return d;
}

// Returns a copy taken under the mutex, so the caller keeps its own reference even if onDestroy
// clears the field in the meantime.
std::shared_ptr<ControllerDiscovery> ControllerDiscoveryModule::discovery() const {
  std::lock_guard lock(mutex_);
  return discovery_;
}

void ControllerDiscoveryModule::onCreate() {
  MatterLogger::debug("[ControllerDiscoveryModule] OnCreate - Initializing module");
  // The emitter holds the module weakly: events of a module that no runtime holds any more are
  // dropped anyway, and no reference cycle outlives a runtime that never ran the destroy hook.
  std::weak_ptr<Module> module = weak_from_this();
  auto emitter =
      std::make_shared<EventEmitter>([module](const std::string& name, nlohmann::json body) {
        if (auto alive = module.lock()) alive->sendEvent(name, std::move(body));
      });
  MatterLogger::debug("[ControllerDiscoveryModule] Event emitter created");
  // create() holds the emitter only weakly, so the emitter must be stored in eventEmitter_ below
  // to stay alive.
  auto discovery = ControllerDiscovery::create(emitter);
  {
    std::lock_guard lock(mutex_);
    // This field is the emitter's only strong owner. Once it is reset, later hub reports find no
    // listener and are dropped.
    eventEmitter_ = std::move(emitter);
    discovery_ = std::move(discovery);
  }
  MatterLogger::debug("[ControllerDiscoveryModule] ✓ Module initialized successfully");
}

void ControllerDiscoveryModule::onDestroy() {
  MatterLogger::debug("[ControllerDiscoveryModule] OnDestroy - Cleaning up module");
  std::shared_ptr<ControllerDiscovery> discovery;
  std::shared_ptr<ThreadBorderRouterDiscovery> borderRouters;
  {
    std::lock_guard lock(mutex_);
    // Moving the pointers out under the lock means the stop calls below run without holding the
    // mutex.
    discovery = std::move(discovery_);
    borderRouters = std::move(threadBorderRouterDiscovery_);
    discovery_.reset();
    threadBorderRouterDiscovery_.reset();
    // Dropping the emitter here silences any hub report still queued before the stop runs.
    eventEmitter_.reset();
  }
  // The browse objects belong to the main queue: stopping them there keeps the stops from
  // running at the same time as their callbacks.
  if (discovery || borderRouters) {
    // The captures keep both objects alive until their stop has run, even though the module no
    // longer holds them.
    Queue::main().async(
        [discovery = std::move(discovery), borderRouters = std::move(borderRouters)] {
          if (discovery) discovery->stopDiscovery();
          if (borderRouters) borderRouters->stop();
        });
  }
  MatterLogger::debug("[ControllerDiscoveryModule] ✓ Module destroyed");
}

void ControllerDiscoveryModule::startDiscovery(const Promise& promise) {
  MatterLogger::debug("[ControllerDiscoveryModule] startDiscovery() called from JavaScript");
  auto existing = discovery();
  if (!existing) {
    MatterLogger::error("[ControllerDiscoveryModule] ✗ Discovery not initialized");
    // The promise is rejected immediately when onCreate has not run or onDestroy has already
    // cleared the discovery.
    rejectCoded(promise, kDiscoveryErrorCode, kNotInitialized);
    return;
  }
  MatterLogger::debug("[ControllerDiscoveryModule] Dispatching to main queue...");
  // The promise resolves only after startDiscovery has run on the main queue. Because a second
  // start does nothing while a browser exists, repeated calls also resolve.
  Queue::main().async([existing, promise] {
    MatterLogger::debug(
        "[ControllerDiscoveryModule] On main queue, calling discovery.startDiscovery()");
    existing->startDiscovery();
    MatterLogger::debug("[ControllerDiscoveryModule] ✓ startDiscovery() completed");
    promise.resolve();
  });
}

void ControllerDiscoveryModule::stopDiscovery(const Promise& promise) {
  MatterLogger::debug("[ControllerDiscoveryModule] stopDiscovery() called from JavaScript");
  auto existing = discovery();
  if (!existing) {
    // Unlike startDiscovery, stopping without an instance counts as success.
    MatterLogger::debug("[ControllerDiscoveryModule] No discovery instance, resolving immediately");
    promise.resolve();
    return;
  }
  MatterLogger::debug("[ControllerDiscoveryModule] Dispatching to main queue...");
  Queue::main().async([existing, promise] {
    MatterLogger::debug(
        "[ControllerDiscoveryModule] On main queue, calling discovery.stopDiscovery()");
    existing->stopDiscovery();
    MatterLogger::debug("[ControllerDiscoveryModule] ✓ stopDiscovery() completed");
    promise.resolve();
  });
}

void ControllerDiscoveryModule::getDiscoveredControllers(const Promise& promise) {
  auto existing = discovery();
  if (!existing) {
    MatterLogger::warning(
        "[ControllerDiscoveryModule] ⚠️ No discovery instance, returning empty array");
    // With no instance, the promise resolves with an empty array rather than being rejected.
    promise.resolve(nlohmann::json::array());
    return;
  }
  // The table is only ever read on the main queue, where the browse changes it.
  Queue::main().async([existing, promise] {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& controller : existing->getDiscoveredControllers()) {
      list.push_back(controller.toDictionary());
    }
    promise.resolve(std::move(list));
  });
}

void ControllerDiscoveryModule::browseThreadBorderRouters(const Arguments& arguments,
                                                          const Promise& promise) {
  // For example, timeoutMs 3000 gives 3.0 seconds. A missing argument or one that is not a number
  // keeps the 1.5-second default.
  platform::dispatch::Seconds browseTime = kDefaultBrowseTime;
  if (!arguments.empty() && arguments[0].is_number()) {
    browseTime = arguments[0].get<double>() / 1000;
  }
  // Holding self keeps the module alive through both dispatches, until the answer has been sent.
  auto self = std::static_pointer_cast<ControllerDiscoveryModule>(shared_from_this());
  Queue::main().async([self, browseTime, promise] {
    std::shared_ptr<ThreadBorderRouterDiscovery> borderRouters;
    {
      std::lock_guard lock(self->mutex_);
      // The border-router discovery is created on the first call and reused by later ones.
      if (!self->threadBorderRouterDiscovery_) {
        self->threadBorderRouterDiscovery_ = ThreadBorderRouterDiscovery::create(
            std::static_pointer_cast<ThreadBorderRouterDiscoveryDelegate>(self));
      }
      borderRouters = self->threadBorderRouterDiscovery_;
    }
    // Clearing the snapshot first means that, if no update arrives during this browse, the answer
    // is an empty list rather than the previous browse's routers.
    self->threadBorderRouterSnapshot_.clear();
    borderRouters->start(browseTime);
    // A huge browse time is saturated by the queue, never overflowed.
    Queue::main().asyncAfter(browseTime + kAnswerAfterBrowseEnd, [self, promise] {
      nlohmann::json list = nlohmann::json::array();
      for (const auto& router : self->threadBorderRouterSnapshot_) {
        list.push_back(router.toDictionary());
      }
      promise.resolve(std::move(list));
    });
  });
}

void ControllerDiscoveryModule::didUpdateRouters(
    const std::vector<DiscoveredThreadBorderRouter>& routers) {
  // Each update replaces the snapshot as a whole; earlier lists are not merged.
  threadBorderRouterSnapshot_ = routers;
}

void ControllerDiscoveryModule::didFail(const platform::Error& error) {
  // A pending answer then resolves with an empty list, and JavaScript also receives a
  // discoveryError event with the same payload shape as hub errors.
  threadBorderRouterSnapshot_.clear();
  sendEvent(kDiscoveryErrorEvent, errorPayload(error));
}

}  // namespace corvana
