/*
 * Runs a test script in a runtime and records what it reports and how it exits in one Shared
 * record. start() writes the script into the harness's directory and passes the path to
 * startSource(), which adds the Probe module and an exit callback and then builds the runtime. The
 * Probe module and the exit callback both write into Shared through weak references. runToExit()
 * and runUntilReports() drive the test's executor until Shared shows the awaited state, and
 * reports() reads it back.
 */
#include "platform/jsruntime/testing/ScriptHarness.h"

#include <fstream>
#include <utility>

namespace platform::jsruntime::testing {

// Held by shared_ptr so that the Probe module and the exit callback can keep weak references; once
// it is gone they record nothing.
struct ScriptHarness::Shared {
  std::vector<nlohmann::json> reports;
  std::optional<int> exitStatus;
};

namespace {

class ProbeModule final : public Module {
 public:
  explicit ProbeModule(std::shared_ptr<ScriptHarness::Shared> shared);
  ModuleDefinition definition() override;

 private:
  std::weak_ptr<ScriptHarness::Shared> shared_;
};

}  // namespace

ScriptHarness::ScriptHarness(platform::dispatch::DeterministicExecutor& executor)
    : executor_(executor), shared_(std::make_shared<Shared>()) {}

ScriptHarness::~ScriptHarness() = default;

std::expected<void, platform::Error> ScriptHarness::start(const std::string& script,
                                                          std::vector<ModuleFactory> modules,
                                                          RuntimeInstance::Options options) {
  const std::string path = (directory_.path() / "test.jsbundle").string();
  // The file is truncated, so a second start() in the same harness replaces the earlier script
  // rather than appending to it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << script;
  return startSource(path, std::move(modules), std::move(options));
}

std::expected<void, platform::Error> ScriptHarness::startSource(const std::string& source,
                                                                std::vector<ModuleFactory> modules,
                                                                RuntimeInstance::Options options) {
  // Probe goes first in the list. Its factory keeps Shared alive, but each module it makes holds
  // only a weak reference.
  modules.insert(modules.begin(),
                 [shared = shared_] { return std::make_shared<ProbeModule>(shared); });
  // This overwrites any modules or onExit the caller had set in `options`.
  options.modules = std::move(modules);
  options.onExit = [weak = std::weak_ptr<Shared>(shared_)](int status) {
    if (auto shared = weak.lock()) shared->exitStatus = status;
  };
  // The new runtime is built before the assignment destroys the previous one, if any.
  runtime_ = std::make_unique<RuntimeInstance>(std::move(options));
  return runtime_->start(source);
}

std::optional<int> ScriptHarness::runToExit(std::chrono::milliseconds timeout) {
  if (!executor_.runUntil([this] { return shared_->exitStatus.has_value(); }, timeout)) {
    return std::nullopt;
  }
  return shared_->exitStatus;
}

bool ScriptHarness::runUntilReports(std::size_t count, std::chrono::milliseconds timeout) {
  // The count includes reports from every earlier run in this harness, so a later wait must ask
  // for the running total.
  return executor_.runUntil([this, count] { return shared_->reports.size() >= count; }, timeout);
}

std::optional<int> ScriptHarness::run(const std::string& script,
                                      std::vector<ModuleFactory> modules) {
  if (!start(script, std::move(modules))) return std::nullopt;
  return runToExit();
}

const std::vector<nlohmann::json>& ScriptHarness::reports() const { return shared_->reports; }

namespace {

ProbeModule::ProbeModule(std::shared_ptr<ScriptHarness::Shared> shared) : shared_(shared) {}

ModuleDefinition ProbeModule::definition() {
  ModuleDefinition d("Probe");
  // Runs on the main queue: the test reads reports there, between runs of the executor.
  d.asyncFunction(
      "report", {Argument::object("value")},
      [this](const Arguments& args, Promise promise) {
        // The argument is stored as given. Once Shared is gone the promise still resolves, but
        // nothing is kept.
        if (auto shared = shared_.lock()) shared->reports.push_back(args[0]);
        promise.resolve();
      },
      ModuleDefinition::RunOn::kMainQueue);
  return d;
}

}  // namespace

}  // namespace platform::jsruntime::testing
