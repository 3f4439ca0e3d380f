#pragma once

#include <map>
#include <string>

namespace platform::jsruntime {

// What the application was launched with, keyed by launch-option name. The program is always
// launched plainly, so this is empty today; it is passed along as the launch callback expects.
using LaunchOptions = std::map<std::string, std::string>;

}  // namespace platform::jsruntime
