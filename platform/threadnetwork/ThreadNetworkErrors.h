#pragma once

#include <cstdint>

namespace platform::threadnetwork {

// The errors the system Thread credential store answers with. Callers branch on domain and code.
//
//   credentials already stored for that border agent ... NSOSStatusErrorDomain -25299
//   the home store is busy or unreachable .............. HMErrorDomain 2
//   the store refuses the request (not entitled,
//     invalid dataset or border agent) ................. ThreadNetworkErrorDomain, codes below

// The keychain's status domain, and its duplicate-item status.
inline constexpr const char* kOSStatusErrorDomain = "NSOSStatusErrorDomain";
inline constexpr std::int64_t kDuplicateItemStatus = -25299;

// The home store's domain, and its code for an operation it could not complete.
inline constexpr const char* kHomeErrorDomain = "HMErrorDomain";
inline constexpr std::int64_t kHomeOperationFailed = 2;

// The store's own domain.
inline constexpr const char* kThreadNetworkErrorDomain = "ThreadNetworkErrorDomain";
// The process may not manage Thread network credentials.
inline constexpr std::int64_t kNotEntitled = 1;
// The border agent identifier or the dataset is empty.
inline constexpr std::int64_t kInvalidArgument = 2;
// The store's file cannot be read or written.
inline constexpr std::int64_t kStorageFailed = 3;

}  // namespace platform::threadnetwork
