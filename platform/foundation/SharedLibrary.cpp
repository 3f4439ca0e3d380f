#include "platform/foundation/SharedLibrary.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <set>

#include "platform/foundation/testing/ScopedLibraryRefusal.h"

namespace platform::foundation {
namespace {

struct Loaded {
  std::mutex mutex;
  std::map<std::string, void*> handles;  // guarded by mutex
  std::set<std::string> refused;         // guarded by mutex
};

Loaded& loaded() {
  static auto* instance = new Loaded();  // never destroyed: layers may load while the process exits
  return *instance;
}

}  // namespace

std::expected<SharedLibrary, std::string> SharedLibrary::load(const std::string& soname) {
  std::lock_guard lock(loaded().mutex);
  if (loaded().refused.contains(soname)) {
    return std::unexpected(soname + ": loading it is refused here");
  }
  auto found = loaded().handles.find(soname);
  if (found != loaded().handles.end()) return SharedLibrary(found->second);
  // Bound now, not on first call: a missing function shows here, not in the middle of a call.
  void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    return std::unexpected(reason != nullptr ? std::string(reason) : soname + ": not loaded");
  }
  loaded().handles.emplace(soname, handle);
  return SharedLibrary(handle);
}

void* SharedLibrary::address(const char* name) const { return ::dlsym(handle_, name); }

namespace testing::internal {

void setLibraryRefused(const std::string& soname, bool refused) {
  std::lock_guard lock(loaded().mutex);
  if (refused) {
    loaded().refused.insert(soname);
  } else {
    loaded().refused.erase(soname);
  }
}

}  // namespace testing::internal

}  // namespace platform::foundation
