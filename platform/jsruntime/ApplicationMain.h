#pragma once

#include <functional>
#include <memory>

#include "platform/jsruntime/ApplicationDelegate.h"

namespace platform::jsruntime {

using ApplicationDelegateFactory = std::function<std::unique_ptr<ApplicationDelegate>()>;

// Runs the application: makes its delegate, tells it the launch has finished, and, when the
// delegate is a RuntimeFactoryProvider, gives it a window and starts the JavaScript application
// it names with its factory. Then runs the main loop on the calling thread until something ends
// it and returns the loop's status, after the delegate has been destroyed. The runtime's end
// does (see RuntimeFactory), once the delegate's applicationWillTerminate has completed.
//
// While it runs, SIGUSR1 and SIGUSR2 post the application's did-enter-background and
// will-enter-foreground notifications on the main queue.
//
// `argc` and `argv` are the process's; no argument changes what the application does.
// Requires: called once, from the program's main thread, before anything else uses a queue.
int applicationMain(int argc, char** argv, const ApplicationDelegateFactory& makeDelegate);

}  // namespace platform::jsruntime
