/*
 * Swaps in both given availability values while remembering the previous ones, then stores those
 * back on destruction, so nested scopes unwind correctly when destroyed in reverse order.
 */
#include "platform/appgroup/testing/ScopedAppGroupAvailability.h"

#include "platform/appgroup/internal/Availability.h"

namespace platform::appgroup::testing {

ScopedAppGroupAvailability::ScopedAppGroupAvailability(bool containerAvailable, bool suiteAvailable)
    : previousContainer_(internal::containerAvailable().exchange(containerAvailable)),
      previousSuite_(internal::suiteAvailable().exchange(suiteAvailable)) {}

ScopedAppGroupAvailability::~ScopedAppGroupAvailability() {
  internal::containerAvailable().store(previousContainer_);
  internal::suiteAvailable().store(previousSuite_);
}

}  // namespace platform::appgroup::testing
