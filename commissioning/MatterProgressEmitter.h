#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "commissioning/CommissioningProgress.h"
#include "commissioning/CommissioningStage.h"
#include "commissioning/ProgressEventSink.h"
#include "platform/dispatch/Queue.h"

namespace corvana {

// The optional parts of one progress report, for MatterProgressEmitter::emitProgress.
struct ProgressExtras {
  std::optional<std::string> nodeId{};
  std::optional<std::int64_t> vendorId{};
  std::optional<std::int64_t> productId{};
  std::optional<std::string> code{};
  std::optional<bool> retriable{};
  std::optional<std::string> details{};
};

// The commissioner's bridge from progress reports to the "commissioningProgress" event.
//
//   auto emitter = MatterProgressEmitter::create(module, controllerAccessQueue);
//   emitter->emitProgress(CommissioningStage::parsingQr, "Parsing QR code...", 5);
//   emitter->emitProgress(CommissioningStage::error, "No device", 0,
//                         {.code = "DISCOVERY_TIMEOUT", .retriable = true});
//
// Every event reaches the sink on the main queue, in the order emitProgress was called. A
// non-error event is queued and emitProgress returns at once. An error event is delivered before
// emitProgress returns, after every event emitted before it: on the main queue directly, from any
// other queue by waiting on the main queue.
//
// Thread-safe: call emitProgress from any queue but one: the controller-access queue, which the
// main queue may be waiting on (emitting an error there would never finish; it is asserted).
// Owned through a shared_ptr; queued deliveries hold it weakly and are dropped once it is gone.
class MatterProgressEmitter : public std::enable_shared_from_this<MatterProgressEmitter> {
 public:
  // Makes an emitter that sends to `eventEmitter` (held weakly; an empty pointer drops every
  // event). `controllerAccessQueue` is the queue on which an error must never be emitted.
  static std::shared_ptr<MatterProgressEmitter> create(
      std::weak_ptr<ProgressEventSink> eventEmitter,
      std::optional<platform::dispatch::Queue> controllerAccessQueue = std::nullopt);

  const std::weak_ptr<ProgressEventSink>& eventEmitter() const { return eventEmitter_; }

  // Builds a CommissioningProgress from the arguments and sends it as described above.
  void emitProgress(CommissioningStage stage, std::string message, int progress,
                    ProgressExtras extras = {});

 private:
  MatterProgressEmitter(std::weak_ptr<ProgressEventSink> eventEmitter,
                        std::optional<platform::dispatch::Queue> controllerAccessQueue);

  // Sends every pending event, oldest first. Runs on the main queue only.
  void deliverPending();
  static void logErrorEvent(const CommissioningProgress& progress, bool hasEventEmitter);

  const std::weak_ptr<ProgressEventSink> eventEmitter_;
  const std::optional<platform::dispatch::Queue> controllerAccessQueue_;

  std::mutex mutex_;
  std::deque<CommissioningProgress> pending_;  // guarded by mutex_
};

}  // namespace corvana
