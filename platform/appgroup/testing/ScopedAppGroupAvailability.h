#pragma once

namespace platform::appgroup::testing {

// Takes the App Group container, the defaults suite or both away from this process while it
// lives, as a missing App Group entitlement would: containerURL() then gives nothing and
// UserDefaults::suite() fails with kAppGroupUnavailable. Restores the previous state when it goes.
// Affects this process only (not a child process); keep it the fixture's first member or a local.
class ScopedAppGroupAvailability {
 public:
  ScopedAppGroupAvailability(bool containerAvailable, bool suiteAvailable);
  ~ScopedAppGroupAvailability();
  ScopedAppGroupAvailability(const ScopedAppGroupAvailability&) = delete;
  ScopedAppGroupAvailability& operator=(const ScopedAppGroupAvailability&) = delete;

 private:
  bool previousContainer_;
  bool previousSuite_;
};

}  // namespace platform::appgroup::testing
