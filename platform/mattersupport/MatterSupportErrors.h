#pragma once

#include <cstdint>

namespace platform::mattersupport {

// The errors the system's add-device screens end a request with (MatterAddDeviceRequest::perform).
// Every description is fixed text; none holds a word that a caller's rules look for except where
// said ("cancelled").
//
//   the user closed the screens ............................ kUserCancelled "…cancelled by the
//   user" no device of the request's payload or criteria ......... kDeviceNotFound the device's
//   attestation chain is not trusted .......... kSetupFailed, with the Matter error
//                                                            (MTRErrorDomain 1, "errorCode" 74)
//                                                            as its underlying error
//   the device cannot join the network chosen .............. kNetworkUnavailable
//   no extension, or its host process cannot run ........... kExtensionUnavailable
//   an operation of the extension failed, or its host
//     stopped ............................................... kExtensionFailed, with the
//                                                            extension's error as underlying error

inline constexpr const char* kMatterSupportErrorDomain = "MatterSupportErrorDomain";

inline constexpr std::int64_t kUserCancelled = 1;
inline constexpr std::int64_t kDeviceNotFound = 2;
inline constexpr std::int64_t kSetupFailed = 3;
inline constexpr std::int64_t kNetworkUnavailable = 4;
inline constexpr std::int64_t kExtensionUnavailable = 5;
inline constexpr std::int64_t kExtensionFailed = 6;

}  // namespace platform::mattersupport
