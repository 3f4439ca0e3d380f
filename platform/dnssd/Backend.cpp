/*
 * Holds the process-wide backend pointer; current() falls back to the Avahi backend until a test
 * installs another.
 */
#include "platform/dnssd/Backend.h"

#include <atomic>

namespace platform::dnssd {
namespace {
std::atomic<Backend*> installed{nullptr};
}  // namespace

Backend& Backend::current() {
  Backend* backend = installed.load();
  return backend != nullptr ? *backend : avahiBackend();
}

// Swaps atomically and hands back the previous backend, so a test can restore it afterwards.
Backend* Backend::install(Backend* backend) { return installed.exchange(backend); }

}  // namespace platform::dnssd
