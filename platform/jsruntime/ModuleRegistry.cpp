#include "platform/jsruntime/ModuleRegistry.h"

#include <mutex>
#include <utility>

namespace platform::jsruntime {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<ModuleFactory> factories;  // guarded by mutex
};

Registry& registry() {
  static auto* instance = new Registry();  // never destroyed: used until the process exits
  return *instance;
}

}  // namespace

void ModuleRegistry::add(ModuleFactory factory) {
  std::lock_guard lock(registry().mutex);
  registry().factories.push_back(std::move(factory));
}

std::vector<ModuleFactory> ModuleRegistry::factories() {
  std::lock_guard lock(registry().mutex);
  return registry().factories;
}

}  // namespace platform::jsruntime
