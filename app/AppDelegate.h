#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/RuntimeHostDelegate.h"
#include "platform/jsruntime/ApplicationDelegate.h"
#include "platform/jsruntime/RuntimeFactory.h"
#include "platform/jsruntime/RuntimeFactoryProvider.h"
#include "platform/jsruntime/Window.h"

namespace corvana {

// The application's delegate. At launch it starts the background tracker, reports on the
// console whether the attestation trust roots are in the app, points the runtime at a
// development script server when the Info.plist names one, and makes the runtime factory that
// the application host then starts the JavaScript application "main" with. It makes no Matter
// object: the first one is made by the first JavaScript call that needs it. When the runtime
// ends, it lets the device work the commissioner started finish (for at most 10 s) and has the
// controller shut down before the application ends.
//
// Lives for the process, on the main queue; its factory and factory delegate are made once, at
// launch, and never replaced.
class AppDelegate final : public platform::jsruntime::ApplicationDelegate,
                          public platform::jsruntime::RuntimeFactoryProvider {
 public:
  // The launch callback. Returns the answer of the host's app-delegate subscribers.
  bool didFinishLaunchingWithOptions(
      const platform::jsruntime::LaunchOptions& launchOptions) override;
  // The runtime's end: completes once the commissioner of the runtime's "MatterCommissioner"
  // module, when it has one, has shut its controller down.
  void applicationWillTerminate(std::function<void()> completion) override;

  std::shared_ptr<platform::jsruntime::Window> window() const override { return window_; }
  void setWindow(std::shared_ptr<platform::jsruntime::Window> window) override {
    window_ = std::move(window);
  }
  std::shared_ptr<platform::jsruntime::RuntimeFactory> runtimeFactory() const override {
    return runtimeFactory_;
  }
  std::string moduleName() const override { return "main"; }

  const std::shared_ptr<RuntimeHostDelegate>& runtimeHostDelegate() const {
    return runtimeHostDelegate_;
  }

 private:
  std::shared_ptr<platform::jsruntime::Window> window_;
  std::shared_ptr<RuntimeHostDelegate> runtimeHostDelegate_;
  std::shared_ptr<platform::jsruntime::RuntimeFactory> runtimeFactory_;
};

}  // namespace corvana
