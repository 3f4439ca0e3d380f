#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "platform/security/Certificate.h"

namespace corvana {

// Holds the hub root certificate, the one trust anchor of every request and event stream to the
// hub. One process-wide instance, shared(), made on first use.
//
// Thread-safe: the "HubNetwork" module's create hook loads the root while requests on other
// threads may read it; a reader keeps the certificate it took alive even if a later load
// replaces it.
class HubNetworkSession {
 public:
  static HubNetworkSession& shared();

  // Reads `pem` as one certificate: UTF-8 text, from which the marker lines "-----BEGIN
  // CERTIFICATE-----" and "-----END CERTIFICATE-----" and all white space are removed, leaving
  // strict base64 of exactly one DER certificate (bare base64 without markers is accepted too).
  // On success stores it as rootCACert and returns true; otherwise returns false and keeps the
  // earlier one.
  bool loadRootCA(std::span<const std::uint8_t> pem);

  // Returns the pinned root, or null while none has been loaded.
  std::shared_ptr<const platform::security::Certificate> rootCACert() const;

 private:
  HubNetworkSession() = default;

  mutable std::mutex mutex_;
  std::shared_ptr<const platform::security::Certificate> rootCACert_;  // guarded by mutex_
};

}  // namespace corvana
