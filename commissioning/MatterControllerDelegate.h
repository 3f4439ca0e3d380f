#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/foundation/Error.h"
#include "platform/matter/DeviceControllerDelegate.h"

namespace corvana {

class MatterCommissioner;

// Hears the two milestones of a commissioning from the Matter controller (secure session up,
// commissioning over), logs each, and hands it to the commissioner, whose flow goes on from there.
//
// Controller bring-up makes one per controller and registers it for the main queue; the
// commissioner's controllerDelegate field keeps it alive. Callbacks arrive on the main queue. It
// holds the commissioner weakly: once the commissioner is gone, a callback only writes its first
// log line.
class MatterControllerDelegate : public platform::matter::DeviceControllerDelegate {
 public:
  explicit MatterControllerDelegate(std::weak_ptr<MatterCommissioner> commissioner);

  void commissioningSessionEstablishmentDone(platform::matter::DeviceController& controller,
                                             std::optional<platform::Error> error) override;

  // On failure the framework's node identifier is dropped: the commissioner keeps the one the
  // commissioning started with.
  void commissioningComplete(platform::matter::DeviceController& controller,
                             std::optional<platform::Error> error,
                             std::optional<std::uint64_t> nodeID) override;

 private:
  const std::weak_ptr<MatterCommissioner> commissioner_;
};

}  // namespace corvana
