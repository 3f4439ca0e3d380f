/*
 * Checks that a Trust accepts a certificate chain only when it leads from the leaf to a supplied
 * anchor and the leaf names the requested host, using certificates issued fresh for each run. Two
 * helpers turn tool-issued identities into Certificates. One table of cases drives a single loop:
 * it builds a Trust from each chain, sets the server policy and the anchors, evaluates, and then
 * compares both the returned verdict and isTrusted().
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/security/Trust.h"
#include "tools/HubTlsCertificates.h"

namespace platform::security {
namespace {

using corvana::tools::CertificateProfile;
using corvana::tools::TlsIdentity;

// Uses only the first certificate that the PEM yields.
Certificate parse(const TlsIdentity& identity) {
  return Certificate::createFromPem(identity.certificatePem).value().front();
}

// Every certificate issued here carries the hub-1 common name. The host check in the cases
// therefore turns on the DNS names: the partial-wildcard leaf still fails although its common name
// matches. An empty names list gives a certificate with no DNS names, as the intermediate has.
TlsIdentity issue(const TlsIdentity& issuer, std::vector<std::string> names,
                  bool authority = false) {
  CertificateProfile profile;
  profile.commonName = "hub-1.corvana-hub.local";
  profile.dnsNames = std::move(names);
  profile.isAuthority = authority;
  return corvana::tools::makeCertificate(issuer, profile).value();
}

TEST(TrustTest, TrustsOnlyChainsThatReachAnAnchoredRootForTheHostName) {
  const TlsIdentity root = corvana::tools::makeRootAuthority("Root").value();
  // An authority signed by the root with no DNS names, used to build a chain of three.
  const TlsIdentity intermediate = issue(root, {}, true);
  const Certificate leaf = parse(issue(root, {"hub-1.corvana-hub.local"}));
  const Certificate underIntermediate = parse(issue(intermediate, {"hub-1.corvana-hub.local"}));
  // The wildcard covers only part of a label (hub*), and the cases expect it not to match hub-1.
  const Certificate wildcard = parse(issue(root, {"hub*.corvana-hub.local"}));

  struct Case {
    const char* name;
    std::vector<Certificate> chain;
    std::vector<Certificate> anchors;
    std::string host;
    std::optional<OSStatus> failure;
  };
  // Each case names the OSStatus failure it expects, or none when the chain should be trusted.
  // Hosts compare regardless of letter case, and an empty host matches nothing. Anchoring the
  // intermediate instead of the root fails even when the intermediate is sent.
  const Case cases[] = {
      {"leaf under the anchor", {leaf}, {parse(root)}, "hub-1.corvana-hub.local", {}},
      {"host in another case", {leaf}, {parse(root)}, "HUB-1.corvana-hub.local", {}},
      {"other host",
       {leaf},
       {parse(root)},
       "hub-2.corvana-hub.local",
       Trust::errSecHostNameMismatch},
      {"empty host", {leaf}, {parse(root)}, "", Trust::errSecHostNameMismatch},
      {"no anchors", {leaf}, {}, "hub-1.corvana-hub.local", Trust::errSecNotTrusted},
      {"intermediate sent",
       {underIntermediate, parse(intermediate)},
       {parse(root)},
       "hub-1.corvana-hub.local",
       {}},
      {"intermediate missing",
       {underIntermediate},
       {parse(root)},
       "hub-1.corvana-hub.local",
       Trust::errSecNotTrusted},
      {"partial chain to an anchored intermediate",
       {underIntermediate, parse(intermediate)},
       {parse(intermediate)},
       "hub-1.corvana-hub.local",
       Trust::errSecNotTrusted},
      {"partial wildcard",
       {wildcard},
       {parse(root)},
       "hub-1.corvana-hub.local",
       Trust::errSecHostNameMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Trust for each case, so no result of an earlier evaluation carries over; policy and
    // anchors are set before evaluate().
    Trust trust(c.chain);
    trust.setSslServerPolicy(c.host);
    trust.setAnchorCertificates(c.anchors);
    auto verdict = trust.evaluate();
    if (c.failure) {
      ASSERT_FALSE(verdict.has_value());
      EXPECT_EQ(verdict.error().domain(), kOSStatusErrorDomain);
      EXPECT_EQ(verdict.error().code(), *c.failure);
      EXPECT_FALSE(trust.isTrusted());
    } else {
      EXPECT_TRUE(verdict.has_value()) << verdict.error().localizedDescription();
      EXPECT_TRUE(trust.isTrusted());
      // On success, the evaluated chain still starts with the leaf that was passed in, compared by
      // its raw bytes.
      EXPECT_EQ(trust.certificateChain().front().data(), c.chain.front().data());
    }
  }
}

}  // namespace
}  // namespace platform::security
