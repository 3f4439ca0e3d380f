#pragma once

#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/log/LogText.h"

namespace corvana {

// Peer text (instance names, TXT entries, host names) reaches the log through the one escaper
// every log line of outside text uses.
using platform::log::escapedForLog;

// Returns the error as a log line shows it: Error Domain=<domain> Code=<code> "<description>",
// the description escaped as by escapedForLog.
std::string describeError(const platform::Error& error);

}  // namespace corvana
