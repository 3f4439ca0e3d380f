/*
 * Turns the hub's commissioning options into the Thread hand-off file and into a best-effort save
 * of the network's credentials in the system Thread store. storeHandoff takes the extended PAN id
 * from its option or from the dataset's TLVs, and the border agent id only from its option, then
 * writes the snapshot. preStoreThreadCredentialsIfPossible passes the decoded dataset and extended
 * address to the system client and races its answer against a time-out. Pre-store outcomes are
 * only logged: its completion runs on the main queue whether the save succeeded, failed, was
 * skipped or timed out.
 */
#include "setupflow/MatterThreadHandoffStore.h"

#include <memory>
#include <string>
#include <utility>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/WorkItem.h"
#include "platform/foundation/Unicode.h"
#include "platform/threadnetwork/THClient.h"
#include "platform/threadnetwork/ThreadNetworkErrors.h"
#include "setupflow/MatterStandardCommissioningErrors.h"
#include "setupflow/MatterThreadHandoff.h"
#include "setupflow/MatterThreadTlv.h"
#include "shared/Hex.h"
#include "shared/MatterLogger.h"

namespace corvana {
namespace {

using platform::foundation::trimmingWhitespacesAndNewlines;

// Returns the bytes of an optional hex option when it is there, not empty after trimming and
// decodes to exactly `size` bytes.
std::optional<std::vector<std::uint8_t>> hexOption(const std::optional<std::string>& text,
                                                   std::size_t size) {
  // Absent, blank, non-hex or wrong-length text all give nothing, so callers cannot tell a
  // malformed option from a missing one.
  if (!text) return std::nullopt;
  std::string trimmed = trimmingWhitespacesAndNewlines(*text);
  if (trimmed.empty()) return std::nullopt;
  auto bytes = dataFromHexString(trimmed);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

std::string trimmedDataset(const CommissioningOptions& options) {
  return options.threadDataset ? trimmingWhitespacesAndNewlines(*options.threadDataset) : "";
}

// Only the two listed domain and code pairs count; they are logged at info level rather than
// error, and the flow goes on either way.
bool isBenign(const platform::Error& error) {
  return (error.domain() == platform::threadnetwork::kHomeErrorDomain &&
          error.code() == platform::threadnetwork::kHomeOperationFailed) ||
         (error.domain() == platform::threadnetwork::kOSStatusErrorDomain &&
          error.code() == platform::threadnetwork::kDuplicateItemStatus);
}

void logPreStoreAnswer(const std::optional<platform::Error>& error) {
  if (!error) {
    MatterLogger::info("[ThreadPreStore] storeCredentials succeeded");
  } else if (isBenign(*error)) {
    MatterLogger::info("[ThreadPreStore] storeCredentials skipped (benign): " +
                       error->localizedDescription());
  } else {
    MatterLogger::error("[ThreadPreStore] storeCredentials failed: " +
                        error->localizedDescription());
  }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> MatterThreadHandoffStore::extendedPanId(
    std::string_view trimmedDatasetHex, const CommissioningOptions& options) {
  // An explicit option wins; a malformed or wrong-length option falls back to parsing the dataset
  // without any log line.
  if (auto given = hexOption(options.extendedPanIdHex, 8)) return given;
  return MatterThreadTlv::extendedPanId(trimmedDatasetHex);
}

std::optional<std::vector<std::uint8_t>> MatterThreadHandoffStore::borderAgentId(
    const CommissioningOptions& options) {
  return hexOption(options.borderAgentIdHex, 16);
}

std::optional<std::vector<std::uint8_t>> MatterThreadHandoffStore::extendedAddress(
    const CommissioningOptions& options) {
  return hexOption(options.extendedAddressHex, 8);
}

std::expected<void, platform::Error> MatterThreadHandoffStore::storeHandoff(
    const CommissioningOptions& options) {
  std::string dataset = trimmedDataset(options);
  // No dataset means no hand-off: the call succeeds without writing a file.
  if (dataset.empty()) return {};
  auto epan = extendedPanId(dataset, options);
  if (!epan) {
    return std::unexpected(MatterStandardCommissioningErrors::makeError(
        MatterStandardCommissioningErrorCode::threadHandoffInvalid,
        "Could not parse Extended PAN ID from hub Thread dataset"));
  }
  auto borderAgent = borderAgentId(options);
  if (!borderAgent) {
    return std::unexpected(MatterStandardCommissioningErrors::makeError(
        MatterStandardCommissioningErrorCode::threadHandoffInvalid,
        "Border Agent ID unavailable for Thread handoff"));
  }
  return MatterThreadHandoff::store(
      {std::move(dataset), std::move(*epan), std::move(*borderAgent)});
}

void MatterThreadHandoffStore::preStoreThreadCredentialsIfPossible(
    const CommissioningOptions& options, std::function<void()> completion) {
  // Captures completion by reference and moves it out; it is used only on the early paths, before
  // completion is moved into resume.
  auto finishSoon = [&completion] {
    platform::dispatch::Queue::main().async(std::move(completion));
  };
  std::string datasetHex = trimmedDataset(options);
  if (datasetHex.empty()) return finishSoon();
  auto address = extendedAddress(options);
  if (!address) {
    MatterLogger::warning("[ThreadPreStore] extendedAddress missing; skipping");
    return finishSoon();
  }
  auto dataset = dataFromHexString(datasetHex);
  // An empty decoding is skipped the same way as invalid hex.
  if (!dataset || dataset->empty()) {
    MatterLogger::warning("[ThreadPreStore] dataset hex invalid; skipping");
    return finishSoon();
  }

  // The store answers on a thread of its own, maybe after the time-out or never; both answers
  // hold the shared claim and the waiter's completion, so whichever comes second frees nothing
  // the first still uses and resumes no one.
  auto once = std::make_shared<PreStoreResumeOnce>();
  // resume logs the answer on the main queue and then runs completion, so a failed or timed-out
  // save never fails the caller.
  auto resume = [completion = std::move(completion)](std::optional<platform::Error> error) mutable {
    platform::dispatch::Queue::main().async(
        [error = std::move(error), completion = std::move(completion)]() mutable {
          logPreStoreAnswer(error);
          completion();
        });
  };
  // Kept in a shared pointer so the time-out and the store callback call the same object.
  auto shared = std::make_shared<decltype(resume)>(std::move(resume));
  platform::dispatch::WorkItem timeout([once, shared] {
    // Whichever of the time-out and the store's answer gets claim() first resumes the waiter; the
    // other returns and does nothing.
    if (!once->claim()) return;
    (*shared)(MatterStandardCommissioningErrors::makeError(
        MatterStandardCommissioningErrorCode::threadNetworkStoreFailed,
        "THClient.storeCredentials did not respond within " +
            std::to_string(static_cast<int>(kPreStoreTimeoutSeconds)) +
            "s — the build most likely lacks manage-thread-network-credentials and the XPC "
            "connection was invalidated"));
  });
  platform::dispatch::Queue::global().asyncAfter(kPreStoreTimeoutSeconds, timeout);
  platform::threadnetwork::THClient().storeCredentials(
      std::move(*address), std::move(*dataset),
      [once, shared, timeout](std::optional<platform::Error> error) {
        if (!once->claim()) return;
        // Cancelling keeps a pending time-out from running; if the time-out already claimed, the
        // store's answer returned on the line above and never gets here.
        timeout.cancel();
        (*shared)(std::move(error));
      });
}

}  // namespace corvana
