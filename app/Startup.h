#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/jsruntime/RuntimeProcess.h"

// What the launcher (CorvanaHub) and the program it becomes (corvana-hub-app) share. Both link
// nothing heavier than the C++ library for it.
//
// The program loads many libraries and makes the simulated world before its main() runs, all of
// which Node.js's own start outlasts. So the launcher, static and quick to load, checks for a home
// in the environment, starts the JavaScript runtime process and then executes the program in its place (same process,
// so the runtime stays its child), handing the runtime over as the first argument. The program
// starts meanwhile and tells the runtime what to run exactly when it would have started it.
namespace corvana {

// The name of the program beside the launcher.
inline constexpr std::string_view kProgramName = "corvana-hub-app";

// Returns false, having said so on standard error, when the app has no place for its keys and
// credentials: without one they would land relative to the working directory.
bool hasPlaceForItsFiles();

// The argument that hands `process` to the program, which keeps its channel across the exec.
std::string handOverArgument(const platform::jsruntime::RuntimeProcess& process);

// Returns the runtime process `argument` hands over, once checked that it is one: the channel a
// socket of this process, the process its child. Anything else gives nothing. The channel taken is
// made close-on-exec again.
std::optional<platform::jsruntime::RuntimeProcess> takeHandedOver(std::string_view argument);

}  // namespace corvana
