/*
 * Keeps Thread datasets in a JSON file that maps the lowercase hex of each border agent identifier
 * to the hex of its dataset. It answers store requests as the simulated world's behavior says.
 * storeCredentials reads the behavior at call time and schedules the answer on the global queue
 * after its delay. The write happens only when that task runs, so a retrieval made earlier finds
 * the previous dataset or nothing. Every access loads the whole file and saves it whole under one
 * process-wide mutex, so concurrent stores do not lose each other's entries.
 */
#include "platform/threadnetwork/THClient.h"

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Locations.h"
#include "platform/threadnetwork/ThreadNetworkErrors.h"
#include "platform/threadnetwork/ThreadNetworkWorld.h"

namespace platform::threadnetwork {
namespace {

using nlohmann::json;

// Serializes the load-modify-save of the store's file within the process, its only user.
std::mutex& storeMutex() {
  static std::mutex mutex;
  return mutex;
}

// Both paths are rebuilt from the home folder on each call.
std::filesystem::path storeFolder() { return foundation::corvanaHome() / "ThreadNetwork"; }
std::filesystem::path storeFile() { return storeFolder() / "credentials.json"; }

// Two lowercase digits per byte, high nibble first: {0x0A, 0xFF} gives "0aff", and an empty vector
// gives an empty string.
std::string hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

// The inverse of hex(): "0aff" gives {0x0A, 0xFF}. An odd length, or any character outside 0-9 and
// a-f (uppercase included), gives nothing.
std::optional<std::vector<std::uint8_t>> bytes(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    auto digit = [](char c) {
      return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return out;
}

// Returns the stored datasets by border agent hex; a missing or damaged file is an empty store.
// Requires: storeMutex() held.
json loadStore() {
  auto content = foundation::readFile(storeFile());
  if (!content) return json::object();
  // Parsing without exceptions yields a discarded value for broken JSON, and that value is not an
  // object. The next save then replaces the damaged file with an object holding only the new
  // entry.
  json store = json::parse(content->begin(), content->end(), nullptr, false);
  return store.is_object() ? store : json::object();
}

// Requires: storeMutex() held.
std::optional<Error> saveStore(const json& store) {
  // Opened as a folder for secrets: a copy of the datasets that a crash left under a temporary
  // name goes with the first save of a process.
  auto folder = foundation::createPrivateDirectory(storeFolder());
  std::string text = store.dump();
  std::vector<std::uint8_t> content(text.begin(), text.end());
  auto written =
      folder ? foundation::writeFileAtomically(storeFile(), content, foundation::kSecretFileMode)
             : std::unexpected(folder.error());
  // When the folder could not be made, the write is skipped, and that failure is reported like a
  // failed write, with its cause as the underlying error.
  if (written) return std::nullopt;
  return Error::withDescription(kThreadNetworkErrorDomain, kStorageFailed,
                                "The Thread credential store could not be written",
                                {{Error::kUnderlyingErrorKey, nested(written.error())}});
}

std::optional<Error> store(const std::vector<std::uint8_t>& borderAgentId,
                           const std::vector<std::uint8_t>& dataset) {
  std::lock_guard lock(storeMutex());
  json credentials = loadStore();
  const std::string key = hex(borderAgentId);
  const std::string value = hex(dataset);
  // Only the same dataset under the same border agent is a duplicate, and it leaves the file
  // untouched; a different dataset overwrites the entry.
  if (credentials.contains(key) && credentials.at(key) == value) {
    return Error::withDescription(kOSStatusErrorDomain, kDuplicateItemStatus,
                                  "The credentials are already stored for this border agent");
  }
  credentials[key] = value;
  return saveStore(credentials);
}

std::optional<Error> answer(const CredentialStoreBehavior& behavior,
                            const std::vector<std::uint8_t>& borderAgentId,
                            const std::vector<std::uint8_t>& dataset) {
  using Answer = CredentialStoreBehavior::Answer;
  // Checked before any scripted answer, so empty bytes always get kInvalidArgument, even when the
  // world scripts an error.
  if (borderAgentId.empty() || dataset.empty()) {
    return Error::withDescription(kThreadNetworkErrorDomain, kInvalidArgument,
                                  "The border agent identifier and the dataset must not be empty");
  }
  // Only the store path writes the file; the scripted errors leave it untouched.
  switch (behavior.answer) {
    case Answer::store:
    case Answer::never:
      return store(borderAgentId, dataset);
    case Answer::alreadyStored:
      return Error::withDescription(kOSStatusErrorDomain, kDuplicateItemStatus,
                                    "The credentials are already stored for this border agent");
    case Answer::homeError:
      return Error::withDescription(kHomeErrorDomain, kHomeOperationFailed,
                                    "The home store could not complete the operation");
    case Answer::notEntitled:
      return Error::withDescription(kThreadNetworkErrorDomain, kNotEntitled,
                                    "This process may not manage Thread network credentials");
  }
  return std::nullopt;
}

}  // namespace

void THClient::storeCredentials(std::vector<std::uint8_t> borderAgentId,
                                std::vector<std::uint8_t> activeOperationalDataSet,
                                Completion completion) const {
  // Read once per call, so a behavior change applies to later requests, not to answers already
  // scheduled.
  const CredentialStoreBehavior behavior = currentCredentialStoreBehavior();
  // The completion is dropped without being called, and the bytes go with it.
  if (behavior.answer == CredentialStoreBehavior::Answer::never) return;  // the answer is lost
  // The captures are moved in, so the request lives on in the task and not in this client. The
  // file write happens only when the task runs, after behavior.delay.
  dispatch::Queue::global().asyncAfter(
      behavior.delay,
      [behavior, borderAgentId = std::move(borderAgentId),
       dataset = std::move(activeOperationalDataSet), completion = std::move(completion)] {
        completion(answer(behavior, borderAgentId, dataset));
      });
}

std::optional<std::vector<std::uint8_t>> THClient::retrieveCredentials(
    const std::vector<std::uint8_t>& borderAgentId) const {
  std::lock_guard lock(storeMutex());
  json credentials = loadStore();
  auto it = credentials.find(hex(borderAgentId));
  // A value that is not a string counts as no entry.
  if (it == credentials.end() || !it->is_string()) return std::nullopt;
  // Text that is not even-length lowercase hex also gives nothing.
  return bytes(it->get<std::string>());
}

}  // namespace platform::threadnetwork
