#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/Error.h"

namespace platform::url {

// The domain of the errors a task completes with, and its codes: the URL loading system's.
inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
// The user-info key under which an error names the URL that failed.
inline constexpr const char* kErrorFailingURLStringKey = "NSErrorFailingURLStringKey";

inline constexpr std::int64_t kURLErrorUnknown = -1;
inline constexpr std::int64_t kURLErrorCancelled = -999;
inline constexpr std::int64_t kURLErrorBadURL = -1000;
inline constexpr std::int64_t kURLErrorTimedOut = -1001;
inline constexpr std::int64_t kURLErrorUnsupportedURL = -1002;
inline constexpr std::int64_t kURLErrorCannotFindHost = -1003;
inline constexpr std::int64_t kURLErrorCannotConnectToHost = -1004;
inline constexpr std::int64_t kURLErrorNetworkConnectionLost = -1005;
inline constexpr std::int64_t kURLErrorHTTPTooManyRedirects = -1007;
inline constexpr std::int64_t kURLErrorBadServerResponse = -1011;
inline constexpr std::int64_t kURLErrorDataLengthExceedsMaximum = -1103;
inline constexpr std::int64_t kURLErrorSecureConnectionFailed = -1200;

// Returns the error of kURLErrorDomain with `code`, its description the URL loading system's
// text for that code ("cancelled", "The request timed out."), and `failingURL` under
// kErrorFailingURLStringKey when not empty. `detail` (the transport library's own text, never
// request content) goes under "detail" when not empty.
Error urlError(std::int64_t code, const std::string& failingURL = {},
               const std::string& detail = {});

// The domain of a request the stand-in refuses to send, and its one code: a method or header
// name that is not an HTTP token, or a header value holding CR, LF or NUL. Such a request would
// change the framing of what goes on the wire, so it fails before anything is sent.
inline constexpr const char* kRequestErrorDomain = "com.corvana.url.request";
inline constexpr std::int64_t kInvalidRequestField = 1;
// A task was asked of a session that has been invalidated.
inline constexpr std::int64_t kSessionInvalidated = 2;

}  // namespace platform::url
