#include "platform/matter/sim/internal/Attestation.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/matter/sim/TestAttestationAuthority.h"

namespace platform::matter::sim::internal {
namespace {

// The secret of the test product attestation authority. It is public on purpose: it only signs
// the attestation chains of simulated devices, and the app trusts its root only because the
// root is in the test trust-root file the build ships with the simulator. The same key makes
// that root (tools/) and, at run time, the intermediates under it, so chains made now verify
// against the root written then.
constexpr std::uint8_t kTestPaaScalar[32] = {
    0x1e, 0x58, 0xfc, 0xf3, 0x51, 0x56, 0x2c, 0xb2, 0x9e, 0x96, 0x24, 0xde, 0x62, 0xdc, 0x97, 0xa7,
    0x8b, 0xc1, 0x03, 0x13, 0xfe, 0x88, 0x7c, 0x27, 0xf2, 0xe8, 0x16, 0xde, 0xb5, 0xb9, 0xbf, 0x6e};

constexpr const char* kTestPaaName = "Corvana Test PAA";
constexpr const char* kUntrustedPaaName = "Corvana Untrusted Test PAA";

std::string hex4(std::uint16_t value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

struct Authority {
  EvpPkeyPtr key;
  X509Ptr certificate;
};

Authority makeAuthority(EvpPkeyPtr key, const char* name) {
  CertificateFields fields;
  fields.subject = {{kOidCommonName, name}};
  fields.subjectKey = key.get();
  fields.signingKey = key.get();
  fields.isCA = true;
  auto der = makeCertificate(fields);
  return Authority{std::move(key), parseCertificate(der)};
}

// Both authorities are made once per process and never destroyed: devices may be made from any
// thread at any time, also while the process exits.
const Authority& authority(bool trusted) {
  static std::once_flag once;
  static Authority* trustedAuthority = nullptr;
  static Authority* untrustedAuthority = nullptr;
  std::call_once(once, [] {
    trustedAuthority = new Authority(makeAuthority(keyFromScalar(kTestPaaScalar), kTestPaaName));
    untrustedAuthority = new Authority(makeAuthority(generateKey(), kUntrustedPaaName));
  });
  return trusted ? *trustedAuthority : *untrustedAuthority;
}

// A vendor's product attestation intermediate under one of the two authorities.
struct Intermediate {
  EvpPkeyPtr key;
  std::vector<std::uint8_t> der;
  X509Ptr certificate;
};

// As in the field, one intermediate signs the attestation certificates of all of a vendor's
// devices under an authority: made on first use and kept for the process, like the authorities.
const Intermediate& intermediate(bool trusted, std::uint16_t vendorID) {
  static auto* mutex = new std::mutex();
  static auto* made = new std::map<std::pair<bool, std::uint16_t>, Intermediate>();
  std::lock_guard lock(*mutex);
  auto found = made->find({trusted, vendorID});
  if (found != made->end()) return found->second;
  const Authority& paa = authority(trusted);
  EvpPkeyPtr paiKey = generateKey();
  CertificateFields paiSpec;
  paiSpec.subject = {{kOidCommonName, "Corvana Test PAI"}, {kOidMatterVendorId, hex4(vendorID)}};
  paiSpec.subjectKey = paiKey.get();
  paiSpec.issuer = paa.certificate.get();
  paiSpec.signingKey = paa.key.get();
  paiSpec.isCA = true;
  auto pai = makeCertificate(paiSpec);
  X509Ptr paiCertificate = parseCertificate(pai);
  return made
      ->emplace(std::pair(trusted, vendorID),
                Intermediate{std::move(paiKey), std::move(pai), std::move(paiCertificate)})
      .first->second;
}

}  // namespace

AttestationCredentials makeAttestationCredentials(bool trusted, std::uint16_t vendorID,
                                                  std::uint16_t productID) {
  const Intermediate& pai = intermediate(trusted, vendorID);
  AttestationCredentials credentials;
  credentials.dacKey = generateKey();
  CertificateFields dacSpec;
  dacSpec.subject = {{kOidCommonName, "Corvana Test DAC"},
                     {kOidMatterVendorId, hex4(vendorID)},
                     {kOidMatterProductId, hex4(productID)}};
  dacSpec.subjectKey = credentials.dacKey.get();
  dacSpec.issuer = pai.certificate.get();
  dacSpec.signingKey = pai.key.get();
  credentials.dac = makeCertificate(dacSpec);
  credentials.pai = pai.der;
  return credentials;
}

const std::vector<std::uint8_t>& testAuthorityRootCertificate() {
  static const std::vector<std::uint8_t>* der =
      new std::vector<std::uint8_t>(derOf(authority(true).certificate.get()));
  return *der;
}

}  // namespace platform::matter::sim::internal

namespace platform::matter::sim {

const std::vector<std::uint8_t>& testProductAttestationAuthorityCertificate() {
  return internal::testAuthorityRootCertificate();
}

}  // namespace platform::matter::sim
