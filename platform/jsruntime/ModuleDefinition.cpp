/*
 * Builder methods record a module's events, functions and hooks, each returning *this so calls
 * chain; throwingFunction adapts a synchronous body into the asynchronous form that every stored
 * Function has.
 */
#include "platform/jsruntime/ModuleDefinition.h"

#include <utility>

namespace platform::jsruntime {

ModuleDefinition::ModuleDefinition(std::string name) : name_(std::move(name)) {}

ModuleDefinition& ModuleDefinition::events(std::vector<std::string> names) {
  // Each call replaces the earlier event list rather than appending to it.
  events_ = std::move(names);
  return *this;
}

ModuleDefinition& ModuleDefinition::asyncFunction(std::string name, std::vector<Argument> arguments,
                                                  AsyncBody body, RunOn runOn) {
  // Functions are appended in call order and a repeated name is kept too; the host's call() runs
  // the first one whose name matches.
  functions_.push_back(Function{std::move(name), std::move(arguments), std::move(body), runOn});
  return *this;
}

ModuleDefinition& ModuleDefinition::throwingFunction(std::string name,
                                                     std::vector<Argument> arguments,
                                                     ThrowingBody body, RunOn runOn) {
  // The wrapper runs the body at once, on whatever queue the host picks, and settles the promise
  // before returning.
  AsyncBody wrapped = [body = std::move(body)](const Arguments& args, Promise promise) {
    auto result = body(args);
    if (result) {
      promise.resolve(std::move(*result));
    } else {
      promise.reject(result.error());
    }
  };
  return asyncFunction(std::move(name), std::move(arguments), std::move(wrapped), runOn);
}

ModuleDefinition& ModuleDefinition::onCreate(std::function<void()> hook) {
  // A second call replaces the earlier hook; only one create and one destroy hook are kept.
  onCreate_ = std::move(hook);
  return *this;
}

ModuleDefinition& ModuleDefinition::onDestroy(std::function<void()> hook) {
  onDestroy_ = std::move(hook);
  return *this;
}

}  // namespace platform::jsruntime
