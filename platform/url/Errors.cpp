/*
 * Builds the errors of kURLErrorDomain. describe maps each known code to a fixed description, and
 * urlError adds the failing URL and the transport's detail as user-info entries, each only when it
 * is not empty.
 */
#include "platform/url/Errors.h"

namespace platform::url {
namespace {

const char* describe(std::int64_t code) {
  switch (code) {
    case kURLErrorCancelled:
      return "cancelled";
    case kURLErrorBadURL:
      return "bad URL";
    case kURLErrorTimedOut:
      return "The request timed out.";
    case kURLErrorUnsupportedURL:
      return "unsupported URL";
    case kURLErrorCannotFindHost:
      return "A server with the specified hostname could not be found.";
    case kURLErrorCannotConnectToHost:
      return "Could not connect to the server.";
    case kURLErrorNetworkConnectionLost:
      return "The network connection was lost.";
    case kURLErrorHTTPTooManyRedirects:
      return "too many HTTP redirects";
    case kURLErrorBadServerResponse:
      return "bad server response";
    case kURLErrorDataLengthExceedsMaximum:
      return "resource exceeds maximum size";
    case kURLErrorSecureConnectionFailed:
      return "An SSL error has occurred and a secure connection to the server cannot be made.";
    // Any code without a case, kURLErrorUnknown included, gets this generic text rather than
    // failing.
    default:
      return "unknown error";
  }
}

}  // namespace

Error urlError(std::int64_t code, const std::string& failingURL, const std::string& detail) {
  ErrorInfo more;
  // Empty strings are left out, so a call with only a code gives an error whose ErrorInfo is
  // empty.
  if (!failingURL.empty()) more[kErrorFailingURLStringKey] = failingURL;
  if (!detail.empty()) more["detail"] = detail;
  return Error::withDescription(kURLErrorDomain, code, describe(code), std::move(more));
}

}  // namespace platform::url
