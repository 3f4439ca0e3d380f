#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include "platform/foundation/Error.h"
#include "platform/matter/DeviceController.h"

namespace corvana {

// Proves that a commissioned node answers on the hub's fabric: reads the vendor identifier of
// its Basic Information cluster on endpoint 0, within a time-out. A node that answers is
// operational, whatever the framework has reported about its commissioning.
//
//   MatterOperationalCheck::run(nodeID, controller, MatterOperationalCheck::defaultTimeoutSeconds,
//                               [](auto result) { ... });  // on the check's own queue
//
// Field-less. Each check makes its own serial queue "com.corvana.matter.op-check"; its completion
// runs exactly once on that queue, except the failure to address the cluster, which is answered
// during the call. Errors of domain "MatterOperationalCheck": 1, the cluster cannot be
// addressed; 2, no answer within the time-out; otherwise the read's own error.
class MatterOperationalCheck {
 public:
  static constexpr const char* kErrorDomain = "MatterOperationalCheck";
  static constexpr std::int64_t kClusterUnavailable = 1;
  static constexpr std::int64_t kTimedOut = 2;

  static constexpr double defaultTimeoutSeconds = 10.0;

  // The vendor identifier read, or why there is none.
  using Result = std::expected<std::uint16_t, platform::Error>;
  using Completion = std::function<void(Result)>;

  MatterOperationalCheck() = delete;

  static void run(std::uint64_t nodeId,
                  const std::shared_ptr<platform::matter::DeviceController>& controller,
                  double timeoutSeconds, Completion completion);
};

}  // namespace corvana
