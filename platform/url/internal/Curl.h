#pragma once

// libcurl, loaded when the first URL is parsed or the first transfer starts: the program loads it
// (and the many libraries it pulls in) only if it goes on the network. Includes libcurl's header
// for its types, with the type-checking macros off so that the calls below go through the table.

#include <expected>
#include <string>

#ifndef CURL_DISABLE_TYPECHECK
#define CURL_DISABLE_TYPECHECK
#endif
#include <curl/curl.h>

namespace platform::url::internal {

// The functions of libcurl this layer calls.
struct CurlFunctions {
  decltype(&::curl_easy_cleanup) curl_easy_cleanup;
  decltype(&::curl_easy_getinfo) curl_easy_getinfo;
  decltype(&::curl_easy_init) curl_easy_init;
  decltype(&::curl_easy_pause) curl_easy_pause;
  decltype(&::curl_easy_setopt) curl_easy_setopt;
  decltype(&::curl_easy_strerror) curl_easy_strerror;
  decltype(&::curl_free) curl_free;
  decltype(&::curl_global_init) curl_global_init;
  decltype(&::curl_multi_add_handle) curl_multi_add_handle;
  decltype(&::curl_multi_info_read) curl_multi_info_read;
  decltype(&::curl_multi_init) curl_multi_init;
  decltype(&::curl_multi_perform) curl_multi_perform;
  decltype(&::curl_multi_poll) curl_multi_poll;
  decltype(&::curl_multi_remove_handle) curl_multi_remove_handle;
  decltype(&::curl_multi_wakeup) curl_multi_wakeup;
  decltype(&::curl_slist_append) curl_slist_append;
  decltype(&::curl_slist_free_all) curl_slist_free_all;
  decltype(&::curl_url) curl_url;
  decltype(&::curl_url_cleanup) curl_url_cleanup;
  decltype(&::curl_url_get) curl_url_get;
  decltype(&::curl_url_set) curl_url_set;
};

// Returns libcurl's functions, loading it (and initialising it once) on the first call, or why it
// cannot be loaded. Thread-safe; the table lives as long as the process.
[[nodiscard]] std::expected<const CurlFunctions*, std::string> loadCurl();

// Returns the functions loadCurl() loaded.
// Requires: loadCurl() has succeeded before, in this thread or one that handed work to it.
const CurlFunctions& curl();

}  // namespace platform::url::internal
