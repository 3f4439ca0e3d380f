// MatterDeviceInfo's one write: the name the setup screens gave a device, as its NodeLabel.

#include <memory>
#include <string>
#include <utility>

#include "controller/MatterDeviceInfo.h"
#include "platform/foundation/Unicode.h"
#include "platform/matter/BaseClusterBasicInformation.h"
#include "platform/matter/BaseDevice.h"

namespace corvana {
namespace {

using platform::dispatch::Queue;
using platform::matter::BaseClusterBasicInformation;
using platform::matter::BaseDevice;

constexpr const char* kWriteQueueLabel = "com.corvana.matter.device-write";
constexpr const char* kBasicInformationUnavailableDescription =
    "Basic Information cluster unavailable";
constexpr std::uint16_t kNodeLabelEndpoint = 0;
// Counted in grapheme clusters, so a character built of several code points, such as a letter with
// a combining accent, counts as one of the 32.
constexpr std::size_t kNodeLabelMaxCharacters = 32;

}  // namespace

void MatterDeviceInfo::writeDeviceName(
    std::shared_ptr<platform::matter::DeviceController> controller, std::uint64_t nodeId,
    const std::string& name, WriteCompletion completion) {
  // Trimming happens before the empty check, so a name of only spaces or line breaks writes
  // nothing and succeeds.
  const std::string trimmed = platform::foundation::trimmingWhitespacesAndNewlines(name);
  if (trimmed.empty()) {
    completion(std::nullopt);
    return;
  }
  std::string label =
      platform::foundation::prefixGraphemeClusters(trimmed, kNodeLabelMaxCharacters);

  // A new serial queue per call, on which the device's write answer arrives.
  Queue queue(kWriteQueueLabel);
  auto cluster = BaseClusterBasicInformation::create(BaseDevice(nodeId, std::move(controller)),
                                                     kNodeLabelEndpoint, queue);
  if (!cluster) {
    // Answered synchronously, before any write is attempted.
    completion(platform::Error::withDescription(kErrorDomain, kBasicInformationUnavailable,
                                                kBasicInformationUnavailableDescription));
    return;
  }
  cluster->writeAttributeNodeLabel(
      std::move(label), [completion = std::move(completion)](std::optional<platform::Error> error) {
        Queue::main().async(
            [completion, error = std::move(error)]() mutable { completion(std::move(error)); });
      });
}

}  // namespace corvana
