#pragma once

#include <string>
#include <string_view>

#include "platform/foundation/Error.h"

namespace corvana {

// Returns `text` fit for a log line when it comes from a peer on the network (an instance name,
// a TXT entry, a host name): every control character (below U+0020, and DEL) is written as
// "\xHH", and a backslash as "\\", so that no peer can start, end or hide a line. Everything
// else, multi-byte characters included, is kept.
std::string escapedForLog(std::string_view text);

// Returns the error as a log line shows it: Error Domain=<domain> Code=<code> "<description>",
// the description escaped as by escapedForLog.
std::string describeError(const platform::Error& error);

}  // namespace corvana
