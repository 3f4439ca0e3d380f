#pragma once

#include <expected>
#include <string_view>

#include "platform/dispatch/Time.h"
#include "platform/foundation/Error.h"

namespace platform::threadnetwork {

// How the simulated credential store answers a store request.
struct CredentialStoreBehavior {
  enum class Answer {
    store,          // stores; the duplicate-item status when the same dataset is already there
    alreadyStored,  // the duplicate-item status, storing nothing
    homeError,      // HMErrorDomain 2, storing nothing
    notEntitled,    // ThreadNetworkErrorDomain kNotEntitled, storing nothing
    never,          // no answer at all
  };
  Answer answer = Answer::store;
  // Seconds between the request and its answer, on the dispatch clock.
  dispatch::Seconds delay = 0;
};

// The credential store's part of the simulated world file (CORVANA_SIMULATION), its top-level key
// "threadNetwork"; other keys are the other stand-ins'. Every key is optional:
//
//   {"threadNetwork": {"storeCredentials": {"answer": "never", "delay": 0.5}}}
//
// "answer": "store", "alreadyStored", "homeError", "notEntitled" or "never". Errors are of
// kThreadNetworkErrorDomain, code kInvalidArgument, naming the offending key.
[[nodiscard]] std::expected<CredentialStoreBehavior, Error> parseCredentialStoreBehavior(
    std::string_view worldJson);

// The behaviour in force: a test's (testing/ScopedCredentialStoreBehavior.h), else the world
// file's, else the default. A world file that cannot be used is logged and gives the default.
CredentialStoreBehavior currentCredentialStoreBehavior();

}  // namespace platform::threadnetwork
