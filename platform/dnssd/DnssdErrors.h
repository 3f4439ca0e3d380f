#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace platform::dnssd {

// How a browse or a resolution failed, as the platform reports it: a dictionary of text keys to
// numbers. It always holds kErrorCodeKey (one of the codes below) and kErrorDomainKey.
using ErrorDictionary = std::map<std::string, std::int64_t>;

inline constexpr const char* kErrorCodeKey = "NSNetServicesErrorCode";
inline constexpr const char* kErrorDomainKey = "NSNetServicesErrorDomain";
// The value under kErrorDomainKey: the error came from the DNS-SD service itself.
inline constexpr std::int64_t kNetServicesDomain = 10;

// The platform's DNS-SD error codes, which callers may branch on and which reach JavaScript.
enum class ErrorCode : std::int64_t {
  unknownError = -72000,  // the DNS-SD daemon is not reachable, or failed for another reason
  collisionError = -72001,
  notFoundError = -72002,  // the instance or its host does not answer
  activityInProgress = -72003,
  badArgumentError = -72004,  // an invalid service type or domain
  cancelledError = -72005,
  invalidError = -72006,
  timeoutError = -72007,  // a resolution found nothing within its time
};

// Returns the dictionary the platform gives for `code`.
ErrorDictionary errorDictionary(ErrorCode code);

// Returns the dictionary as text, keys in order: "[NSNetServicesErrorCode: -72000,
// NSNetServicesErrorDomain: 10]".
std::string describe(const ErrorDictionary& dictionary);

}  // namespace platform::dnssd
