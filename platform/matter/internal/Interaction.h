#pragma once

#include <expected>
#include <functional>
#include <optional>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "platform/matter/BaseDevice.h"
#include "platform/matter/sim/Attributes.h"

namespace platform::matter::internal {

// Seconds a read or write waits for the device before it fails with a time-out.
inline constexpr dispatch::Seconds kInteractionTimeoutSeconds = 20.0;

// Returns the error a cluster's create() fails with, or none when `device` can be addressed.
std::optional<Error> addressingError(const BaseDevice& device);

// Reads `path` of `device` and answers once on `queue`: with the value after the device's
// response delay, or with the device's refusal, or with a time-out error after
// kInteractionTimeoutSeconds when the device is not reachable or does not answer.
void readAttribute(const BaseDevice& device, const sim::AttributePath& path,
                   const dispatch::Queue& queue,
                   std::function<void(std::expected<sim::AttributeValue, Error>)> completion);

// Writes `value` to `path` of `device`; answers as readAttribute does.
void writeAttribute(const BaseDevice& device, const sim::AttributePath& path,
                    sim::AttributeValue value, const dispatch::Queue& queue,
                    std::function<void(std::optional<Error>)> completion);

}  // namespace platform::matter::internal
