#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/foundation/Error.h"

namespace platform::threadnetwork {

// The system Thread credential store: the Thread networks' active operational datasets that the
// operating system keeps, each under the identifier of a border agent, so that the system's
// setup screens can put a device on a network the app knows.
//
//   THClient client;
//   client.storeCredentials(borderAgent, dataset, [](std::optional<Error> error) { ... });
//
// The store is a file in CORVANA_HOME ("ThreadNetwork/credentials.json", 0600 in a 0700 folder),
// shared by every client of the process. How the store answers is the simulated world's
// "threadNetwork" section (ThreadNetworkWorld.h): as a store does, or always one error, after a
// delay, or never.
//
// A small value: copy it freely; the store needs no client to stay alive for an answer to come.
// Thread-safe. Errors: ThreadNetworkErrors.h.
class THClient {
 public:
  using Completion = std::function<void(std::optional<Error>)>;

  // Stores `activeOperationalDataSet` under `borderAgentId`, replacing what that border agent
  // had. The completion runs at most once, on the global queue, never inside this call: with
  // nothing on success, with the duplicate-item status when the border agent already has this
  // very dataset, or with the world's scripted error; it may come late, or never, as the world
  // says. Neither bytes argument is kept past the answer, nor ever logged.
  void storeCredentials(std::vector<std::uint8_t> borderAgentId,
                        std::vector<std::uint8_t> activeOperationalDataSet,
                        Completion completion) const;

  // Returns the dataset stored under `borderAgentId`, or nothing.
  std::optional<std::vector<std::uint8_t>> retrieveCredentials(
      const std::vector<std::uint8_t>& borderAgentId) const;
};

}  // namespace platform::threadnetwork
