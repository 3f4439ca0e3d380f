#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "common/CommissioningOptions.h"
#include "platform/foundation/Error.h"

namespace corvana {

// The app's side of the Thread hand-off: derives the hand-off record from the hub's Thread
// options and writes it for the extension, and offers the hub's dataset to the system Thread
// credential store before the system's setup screens appear. The dataset is never logged.
//
// Static operations only. storeHandoff() is synchronous; the pre-store is asynchronous and is
// called on the main queue.
class MatterThreadHandoffStore {
 public:
  MatterThreadHandoffStore() = delete;

  // The pre-store's longest wait for the credential store's answer.
  static constexpr double kPreStoreTimeoutSeconds = 10.0;

  // Writes the Thread hand-off when the options carry a dataset (trimmed, not empty); does
  // nothing otherwise. Fails with threadHandoffInvalid when no extended PAN identifier or no
  // border agent identifier can be found, or with the hand-off write's error.
  [[nodiscard]] static std::expected<void, platform::Error> storeHandoff(
      const CommissioningOptions& options);

  // The options' "extendedPanId" when it decodes to 8 bytes, else the dataset's Extended PAN ID
  // TLV (`trimmedDatasetHex`).
  static std::optional<std::vector<std::uint8_t>> extendedPanId(
      std::string_view trimmedDatasetHex, const CommissioningOptions& options);
  // The options' "borderAgentId" when it decodes to 16 bytes; there is no fallback.
  static std::optional<std::vector<std::uint8_t>> borderAgentId(
      const CommissioningOptions& options);
  // The options' "extendedAddress" when it decodes to 8 bytes.
  static std::optional<std::vector<std::uint8_t>> extendedAddress(
      const CommissioningOptions& options);

  // Offers the options' dataset to the system Thread credential store under the border router's
  // extended address, best effort: skipped (with a warning when something is missing), and every
  // answer, or none within 10 s, only logged. `completion` runs once on the main queue, within
  // about 10 s, never inside this call. Requires: called on the main queue.
  static void preStoreThreadCredentialsIfPossible(const CommissioningOptions& options,
                                                  std::function<void()> completion);
};

// Decides which of the pre-store's two answers (the store's completion, the time-out) is the
// one: the first to claim it. Shared by both, so a late answer still finds it alive.
struct PreStoreResumeOnce {
  std::mutex lock;
  bool claimed = false;  // guarded by lock

  // Returns true for the first caller only.
  bool claim() {
    std::lock_guard guard(lock);
    if (claimed) return false;
    claimed = true;
    return true;
  }
};

}  // namespace corvana
