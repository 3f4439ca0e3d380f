/*
 * Launch and termination callbacks for the application. At launch it starts the background tracker
 * and logs whether the PAA roots resource is present. It then takes a script server location from
 * the Info.plist when one is given, builds the host delegate and runtime factory, and hands off to
 * the base class. At termination it finds the commissioner through the root runtime's module host,
 * then passes the completion to that commissioner, or to the base class when there is none.
 */
#include "app/AppDelegate.h"

#include <memory>
#include <string>
#include <utility>

#include "commissioning/MatterCommissioner.h"
#include "commissioning/MatterCommissionerModule.h"
#include "controller/MatterControllerBackgroundTracker.h"
#include "platform/foundation/Locations.h"
#include "platform/jsruntime/AppDependencyProvider.h"
#include "platform/jsruntime/ModuleHost.h"
#include "platform/jsruntime/ScriptServerSettings.h"
#include "platform/log/Console.h"

namespace corvana {

bool AppDelegate::didFinishLaunchingWithOptions(
    const platform::jsruntime::LaunchOptions& launchOptions) {
  // First, so that no background transition after launch goes unnoticed by the controller.
  MatterControllerBackgroundTracker::shared()->start();

  // Only a report: the roots are read when a controller is brought up, which fails without them.
  if (auto roots = platform::foundation::pathForResource("dcl-paa-roots", "pem")) {
    platform::log::console("✅ PAA snapshot found: dcl-paa-roots.pem at " + roots->string());
  } else {
    platform::log::console("❌ PAA snapshot NOT FOUND: dcl-paa-roots.pem");
  }

  using platform::jsruntime::ScriptServerSettings;
  if (auto host =
          platform::foundation::infoPlistValue(ScriptServerSettings::kPackagerHostInfoPlistKey)) {
    const std::string* text = host->getIf<std::string>();
    // A missing, non-string or empty value leaves the default location in place.
    if (text != nullptr && !text->empty()) ScriptServerSettings::setLocation(*text);
  }

  // The factory is given this same delegate, so the dependency provider set next reaches the
  // factory through it.
  runtimeHostDelegate_ = std::make_shared<RuntimeHostDelegate>();
  runtimeFactory_ = std::make_shared<platform::jsruntime::RuntimeFactory>(runtimeHostDelegate_);
  runtimeHostDelegate_->setDependencyProvider(
      std::make_shared<platform::jsruntime::AppDependencyProvider>());

  // Runs only once the factory exists, so runtimeFactory() already returns it when the base class
  // uses it.
  return ApplicationDelegate::didFinishLaunchingWithOptions(launchOptions);
}

void AppDelegate::applicationWillTerminate(std::function<void()> completion) {
  std::shared_ptr<MatterCommissioner> commissioner;
  // Any missing link (no window, no root runtime, no module host, no module, or one of another
  // type) leaves commissioner null.
  const platform::jsruntime::RuntimeInstance* runtime = window_ ? window_->rootRuntime() : nullptr;
  if (platform::jsruntime::ModuleHost* host = runtime ? runtime->moduleHost() : nullptr) {
    auto module = std::dynamic_pointer_cast<MatterCommissionerModule>(
        host->module(MatterCommissionerModule::kModuleName));
    if (module) commissioner = module->commissioner();
  }
  if (!commissioner) {
    ApplicationDelegate::applicationWillTerminate(std::move(completion));
    return;
  }
  // On this path the base class's applicationWillTerminate is not called; the commissioner is the
  // one that completes.
  commissioner->shutdownAfterStartedDeviceWork(std::move(completion));
}

}  // namespace corvana
