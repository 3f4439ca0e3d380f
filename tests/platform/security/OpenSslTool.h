#pragma once

// Checks made with the `openssl` command-line tool, an implementation independent of ours.

#include <string>

#include "tests/platform/security/ProcessTools.h"

namespace corvana::testing {

// Returns the public key of a DER certificate request as the hex of its 65-byte point, read by
// the `openssl` tool; empty when it cannot read it.
inline std::string opensslRequestPointHex(const std::filesystem::path& derRequest) {
  auto result = runCommand("openssl req -inform DER -in " + shellQuote(derRequest.string()) +
                           " -noout -pubkey | openssl pkey -pubin -outform DER | tail -c 65 | "
                           "od -An -v -tx1 | tr -d ' \\n'");
  return result.exitCode == 0 ? result.output : std::string();
}

}  // namespace corvana::testing
