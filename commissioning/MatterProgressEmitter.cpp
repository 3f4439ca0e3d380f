/*
 * Turns commissioning progress reports into sink events on the main queue, in the order they were
 * emitted. emitProgress builds a record and appends it to a FIFO under the mutex. A non-error
 * report then schedules a main-queue drain that holds the emitter weakly. An error report drains
 * the FIFO before returning, either directly on the main thread or through a synchronous hop onto
 * the main queue. deliverPending is the only consumer. Emitters must come from create, because the
 * error path calls shared_from_this.
 */
#include "commissioning/MatterProgressEmitter.h"

#include <cassert>
#include <string>
#include <utility>

#include "platform/foundation/Unicode.h"
#include "shared/MatterLogger.h"

namespace corvana {

using platform::dispatch::Queue;

// The constructor is private, so make_shared cannot reach it; the emitter is wrapped with new
// instead.
std::shared_ptr<MatterProgressEmitter> MatterProgressEmitter::create(
    std::weak_ptr<ProgressEventSink> eventEmitter, std::optional<Queue> controllerAccessQueue) {
  return std::shared_ptr<MatterProgressEmitter>(
      new MatterProgressEmitter(std::move(eventEmitter), std::move(controllerAccessQueue)));
}

MatterProgressEmitter::MatterProgressEmitter(std::weak_ptr<ProgressEventSink> eventEmitter,
                                             std::optional<Queue> controllerAccessQueue)
    : eventEmitter_(std::move(eventEmitter)),
      controllerAccessQueue_(std::move(controllerAccessQueue)) {}

void MatterProgressEmitter::emitProgress(CommissioningStage stage, std::string message,
                                         int progress, ProgressExtras extras) {
  CommissioningProgress record{
      .stage = stage,
      .message = std::move(message),
      .progress = progress,
      .nodeId = std::move(extras.nodeId),
      .vendorId = extras.vendorId,
      .productId = extras.productId,
      .code = std::move(extras.code),
      .retriable = extras.retriable,
      .details = std::move(extras.details),
  };

  // Each scheduled drain empties the whole FIFO, so a later drain may find nothing left and return
  // at once. Order still holds because every record passes through the one deque.
  if (stage != CommissioningStage::error) {
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(std::move(record));
    }
    // If the emitter is destroyed before the main queue runs this block, the block does nothing
    // and the queued records are never sent.
    Queue::main().async([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->deliverPending();
    });
    return;
  }

  // The main queue may be blocked in a sync onto the controller-access queue; waiting on the main
  // queue from there would never return.
  assert(!(controllerAccessQueue_ && controllerAccessQueue_->isCurrent()));

  // The record is logged here, while it is still intact; it is moved into the deque right after.
  logErrorEvent(record, !eventEmitter_.expired());
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(record));
  }
  // Events queued before this one go out first, so that JavaScript never sees an error followed
  // by a stale step that was emitted ahead of it.
  if (platform::dispatch::isMainThread()) {
    deliverPending();
    MatterLogger::error("   - Event sent synchronously on main thread");
  } else {
    // The strong reference keeps the emitter alive through the wait. Capturing it by reference
    // works because sync returns only after the block has run.
    auto self = shared_from_this();
    Queue::main().sync([&self] {
      self->deliverPending();
      MatterLogger::error("   - Event sent synchronously via main queue");
    });
  }
}

void MatterProgressEmitter::deliverPending() {
  for (;;) {
    CommissioningProgress next;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) return;
      next = std::move(pending_.front());
      pending_.pop_front();
    }
    // Taken one at a time and sent outside the lock: the sink may emit again from inside.
    if (auto sink = eventEmitter_.lock()) sink->sendProgressEvent(next);
  }
}

void MatterProgressEmitter::logErrorEvent(const CommissioningProgress& progress,
                                          bool hasEventEmitter) {
  MatterLogger::error("📤 EMIT PROGRESS: Sending error event immediately");
  MatterLogger::error("   - Stage: " + std::string(rawValue(progress.stage)));
  MatterLogger::error("   - Code: " + progress.code.value_or("nil"));
  MatterLogger::error("   - Message: " +
                      platform::foundation::prefixGraphemeClusters(progress.message, 100));
  MatterLogger::error(std::string("   - Retriable: ") +
                      (progress.retriable ? (*progress.retriable ? "true" : "false") : "nil"));
  if (progress.details) {
    MatterLogger::error(
        "   - Details: present (" +
        std::to_string(platform::foundation::graphemeClusterCount(*progress.details)) + " chars)");
    MatterLogger::error("   - Details preview: " +
                        platform::foundation::prefixGraphemeClusters(*progress.details, 200));
  } else {
    MatterLogger::error("   - Details: nil");
  }
  MatterLogger::error(std::string("   - EventEmitter: ") + (hasEventEmitter ? "present" : "nil"));
}

}  // namespace corvana
