/*
 * Loads libcurl at run time and publishes its function table once: loadCurl resolves every symbol
 * under a lock, initialises the library, then stores the table in an atomic that curl() reads
 * without locking. A load that lacks a symbol returns an error and stores nothing, so a later call
 * tries again from the start.
 */
#include "platform/url/internal/Curl.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <type_traits>

#include "platform/foundation/SharedLibrary.h"

namespace platform::url::internal {
namespace {
constexpr const char* kLibrary = "libcurl.so.4";
std::atomic<const CurlFunctions*> loaded{nullptr};
}  // namespace

std::expected<const CurlFunctions*, std::string> loadCurl() {
  // Serialises loads so that two first callers cannot both build a table and run curl_global_init
  // twice.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  // Asked each time (a library loaded once is only looked up), so that a refusal holds however
  // early it was first loaded.
  auto library = foundation::SharedLibrary::load(kLibrary);
  if (!library) return std::unexpected(library.error());
  if (const CurlFunctions* functions = loaded.load()) return functions;
  // Fills the typed slot and reports whether the name was found; the && chain stops at the first
  // missing name, leaving later slots unset.
  auto find = [&](auto& slot, const char* name) {
    slot = library->symbol<std::remove_reference_t<decltype(slot)>>(name);
    return slot != nullptr;
  };
  auto made = std::make_unique<CurlFunctions>();
  const bool complete =
      find(made->curl_easy_cleanup, "curl_easy_cleanup") &&
      find(made->curl_easy_getinfo, "curl_easy_getinfo") &&
      find(made->curl_easy_init, "curl_easy_init") &&
      find(made->curl_easy_pause, "curl_easy_pause") &&
      find(made->curl_easy_setopt, "curl_easy_setopt") &&
      find(made->curl_easy_strerror, "curl_easy_strerror") && find(made->curl_free, "curl_free") &&
      find(made->curl_global_init, "curl_global_init") &&
      find(made->curl_multi_add_handle, "curl_multi_add_handle") &&
      find(made->curl_multi_info_read, "curl_multi_info_read") &&
      find(made->curl_multi_init, "curl_multi_init") &&
      find(made->curl_multi_perform, "curl_multi_perform") &&
      find(made->curl_multi_poll, "curl_multi_poll") &&
      find(made->curl_multi_remove_handle, "curl_multi_remove_handle") &&
      find(made->curl_multi_wakeup, "curl_multi_wakeup") &&
      find(made->curl_slist_append, "curl_slist_append") &&
      find(made->curl_slist_free_all, "curl_slist_free_all") && find(made->curl_url, "curl_url") &&
      find(made->curl_url_cleanup, "curl_url_cleanup") &&
      find(made->curl_url_get, "curl_url_get") && find(made->curl_url_set, "curl_url_set");
  if (!complete) return std::unexpected(std::string(kLibrary) + " lacks a function it needs");
  // Before any other call into libcurl, as its documentation asks, and once.
  made->curl_global_init(CURL_GLOBAL_DEFAULT);
  loaded.store(made.release());  // never destroyed: transfers may run while the process exits
  return loaded.load();
}

// Dereferences without a check: called before loadCurl() has succeeded, the pointer is null.
const CurlFunctions& curl() { return *loaded.load(); }

}  // namespace platform::url::internal
