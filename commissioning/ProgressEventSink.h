#pragma once

#include "commissioning/CommissioningProgress.h"

namespace corvana {

// What the progress emitter needs of the "MatterCommissioner" module: a way to send one
// "commissioningProgress" event. The module implements it; the emitter holds it weakly, so events
// stop quietly once the module (and the JavaScript runtime with it) is gone.
class ProgressEventSink {
 public:
  virtual ~ProgressEventSink() = default;

  // Sends `progress` as the "commissioningProgress" event, its payload being
  // progress.toDictionary(). Called on the main queue only.
  virtual void sendProgressEvent(const CommissioningProgress& progress) = 0;
};

}  // namespace corvana
