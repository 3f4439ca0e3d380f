/*
 * Installs one connect-to rule per listed host when built and clears all rules when destroyed, so
 * the rules hold only while the object lives.
 */
#include "platform/url/testing/ScopedHostAddress.h"

#include "platform/url/internal/ConnectTo.h"

namespace platform::url::testing {

ScopedHostAddress::ScopedHostAddress(const std::vector<std::string>& hosts,
                                     const std::string& address) {
  std::vector<std::string> rules;
  for (const std::string& host : hosts) rules.push_back(host + "::" + address + ":");
  internal::setConnectToRules(std::move(rules));
}

ScopedHostAddress::~ScopedHostAddress() { internal::setConnectToRules({}); }

}  // namespace platform::url::testing
