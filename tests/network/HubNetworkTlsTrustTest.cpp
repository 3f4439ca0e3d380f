/*
 * Tests three static helpers of HubNetworkTlsTrust against certificates minted by the tools
 * helpers. sslPeerName picks the TLS peer name from a URL, falling back to an expected host for a
 * bare IPv4 address, or reports why it cannot. pemString renders the leaf certificate of a Trust
 * as a PEM block. evaluateServerTrust cancels a server-trust challenge whose certificate does not
 * chain to the given root, and writes one log line with control and direction characters escaped.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "network/HubNetworkTlsTrust.h"
#include "platform/foundation/Base64.h"
#include "platform/log/testing/CaptureSink.h"
#include "platform/security/Certificate.h"
#include "platform/security/Trust.h"
#include "platform/url/URL.h"
#include "tools/HubTlsCertificates.h"

namespace corvana {
namespace {

// A lowercase host under corvana-hub.local is its own peer name and any expected host is ignored.
// A dotted four-part IPv4 address borrows the expected host, trimmed of surrounding whitespace,
// but only when that host is itself a hub name.
TEST(HubNetworkTlsTrustTest, DerivesThePeerNameFromAHubHostOrTheExpectedHostOfAnAddress) {
  struct Case {
    const char* url;
    std::optional<std::string> expected;
    std::optional<std::string> peerName;
    // Every refused case expects this error unless it names another; only the file URL expects
    // invalidUrl.
    HubTlsPeerNameError error = HubTlsPeerNameError::cannotDerivePeerName;
  };
  const Case cases[] = {
      {"https://hub-1.corvana-hub.local:8443/x", std::nullopt, "hub-1.corvana-hub.local"},
      {"https://hub-1.corvana-hub.local/x", "hub-2.corvana-hub.local", "hub-1.corvana-hub.local"},
      {"https://192.168.1.20/x", " hub-1.corvana-hub.local\n", "hub-1.corvana-hub.local"},
      {"https://192.168.1.20/x", std::nullopt, std::nullopt},
      {"https://192.168.1.20/x", "hub-1.example.com", std::nullopt},
      {"https://192.168.1.20/x", "", std::nullopt},
      {"https://256.1.1.1/x", "hub-1.corvana-hub.local", std::nullopt},
      {"https://example.com/x", "hub-1.corvana-hub.local", std::nullopt},
      {"https://HUB-1.CORVANA-HUB.LOCAL/x", std::nullopt, std::nullopt},
      {"https://hub-1.corvana-hub.local.evil.com/x", std::nullopt, std::nullopt},
      {"https://[::1]/x", "hub-1.corvana-hub.local", std::nullopt},
      {"file:///etc/hosts", "hub-1.corvana-hub.local", std::nullopt,
       HubTlsPeerNameError::invalidUrl},
      // Judged as written, not as the URL parser reads them (10.1.0.1, 192.168.1.20 twice,
      // 192.168.1.16 in octal); empty pieces and leading zeros, which the two read apart, never.
      {"https://10.1.1/x", "hub-1.corvana-hub.local", std::nullopt},
      {"https://3232235796/x", "hub-1.corvana-hub.local", std::nullopt},
      {"https://0xC0A80114/x", "hub-1.corvana-hub.local", std::nullopt},
      {"https://192.168.001.020/x", "hub-1.corvana-hub.local", std::nullopt},
      {"https://192.168.1.00/x", "hub-1.corvana-hub.local", std::nullopt},
      {"https://192.168.1.08/x", "hub-1.corvana-hub.local", std::nullopt},
      {"https://192.168.1.20./x", "hub-1.corvana-hub.local", std::nullopt},
      {"https://.192.168.1.20/x", "hub-1.corvana-hub.local", std::nullopt},
      {"https://192.168..1.20/x", "hub-1.corvana-hub.local", std::nullopt},
      {"https://192.168.1.20.5/x", "hub-1.corvana-hub.local", std::nullopt},
      {"https://user@192.168.1.0:8443/x", "hub-1.corvana-hub.local", "hub-1.corvana-hub.local"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = platform::url::URL::create(c.url);
    // Only cases expecting a refusal may fail to parse here, so the parser's rejections are never
    // counted as successes.
    if (!url) {  // not a URL at all: refused before any peer name is asked for
      EXPECT_FALSE(c.peerName.has_value());
      continue;
    }
    // The result is an expected-like value: a name on success, otherwise an error read through
    // error().
    auto name = HubNetworkTlsTrust::sslPeerName(*url, c.expected);
    if (c.peerName) {
      ASSERT_TRUE(name.has_value());
      EXPECT_EQ(*name, *c.peerName);
    } else {
      ASSERT_FALSE(name.has_value());
      EXPECT_EQ(name.error(), c.error);
    }
  }
}

TEST(HubNetworkTlsTrustTest, RendersTheLeafAsPemInLinesOfSixtyFour) {
  // A certificate of exactly 1,000 DER bytes: 1,336 base64 characters, 20 full lines and 56.
  const auto root = corvana::tools::makeRootAuthority("Root").value();
  // Every 61st character is a dot, at index 60, 121 and so on, so the single DNS name is built
  // from labels of 60 letters.
  auto withNameOfLength = [&](std::size_t length) {
    std::string name;
    while (name.size() < length) name += (name.size() % 61 == 60) ? '.' : 'a';
    corvana::tools::CertificateProfile profile;
    profile.commonName = "hub";
    profile.dnsNames = {name};
    auto made = corvana::tools::makeCertificate(root, profile).value();
    return platform::security::Certificate::createFromPem(made.certificatePem).value().front();
  };
  // The DER grows by one byte per name character; signatures vary by a byte or two.
  const std::size_t sizeAt300 = withNameOfLength(300).data().size();
  std::optional<platform::security::Certificate> leaf;
  // Offsets cycle 0, 1, 2 for up to 40 attempts, because a fresh signature can shift the size; the
  // first certificate of exactly 1,000 bytes is kept.
  for (int attempt = 0; attempt < 40 && !leaf; ++attempt) {
    auto made = withNameOfLength(300 + 1000 - sizeAt300 + attempt % 3);
    if (made.data().size() == 1000) leaf = made;
  }
  ASSERT_TRUE(leaf.has_value());
  platform::security::Trust trust({*leaf});
  const auto pem = HubNetworkTlsTrust::pemString(trust);
  ASSERT_TRUE(pem.has_value());
  ASSERT_TRUE(pem->starts_with("-----BEGIN CERTIFICATE-----\n"));
  ASSERT_TRUE(pem->ends_with("\n-----END CERTIFICATE-----"));
  std::vector<std::size_t> lengths;
  std::string base64;
  // 28 is the length of the BEGIN marker with its newline, and 26 the END marker with the newline
  // before it, so only the base64 lines remain.
  std::string lines = pem->substr(28, pem->size() - 28 - 26);
  // The bound is inclusive so that the final line, which has no newline after it, is still
  // measured.
  for (std::size_t at = 0; at <= lines.size();) {
    auto end = lines.find('\n', at);
    if (end == std::string::npos) end = lines.size();
    lengths.push_back(end - at);
    base64 += lines.substr(at, end - at);
    at = end + 1;
  }
  EXPECT_EQ(lengths.size(), 21u);
  EXPECT_EQ(lengths.back(), 56u);
  EXPECT_EQ(base64.size(), 1336u);
  // Decoding the joined lines must give back the leaf's DER bytes exactly.
  EXPECT_EQ(platform::foundation::base64Decode(base64), leaf->data());

  // A trust with no certificates has no leaf, so no PEM is produced.
  EXPECT_FALSE(HubNetworkTlsTrust::pemString(platform::security::Trust({})).has_value());
}

TEST(HubNetworkTlsTrustTest, LogsARefusedHubsSubjectAndHostEscaped) {
  platform::log::testing::CaptureSink log;
  // ESC (a colour and a title sequence), BEL, a C1 control sequence introducer (U+009B) and a
  // right-to-left override (U+202E), as UTF-8 bytes.
  const std::string hostile =
      "\x1b[31mred\x1b]0;title\x07\xc2\x9b"
      "2J\xe2\x80\xae";
  const std::string escaped = "\\x1b[31mred\\x1b]0;title\\x07\\u009b2J\\u202e";
  const auto root = corvana::tools::makeRootAuthority("Root").value();
  // The hub certificate is signed by this unrelated authority, so evaluation against the root
  // fails even though the DNS name matches.
  const auto stranger = corvana::tools::makeRootAuthority("Stranger").value();
  const auto made =
      corvana::tools::makeCertificate(
          stranger, {.commonName = "hub " + hostile, .dnsNames = {"hub-1.corvana-hub.local"}})
          .value();
  platform::url::AuthenticationChallenge challenge;
  challenge.authenticationMethod = platform::url::kAuthenticationMethodServerTrust;
  // The hostile bytes also go into the host and the peer name, so the log has to escape all three
  // fields.
  challenge.host = "hub-1" + hostile;
  challenge.port = 8443;
  challenge.serverTrust = std::make_shared<platform::security::Trust>(
      platform::security::Certificate::createFromPem(made.certificatePem).value());
  std::optional<platform::url::AuthChallengeDisposition> disposition;
  HubNetworkTlsTrust::evaluateServerTrust(
      challenge,
      platform::security::Certificate::createFromPem(root.certificatePem).value().front(),
      "hub-1.corvana-hub.local" + hostile, nullptr,
      [&](platform::url::AuthChallengeDisposition given, std::optional<platform::url::Credential>) {
        disposition = given;
      });
  // A refused hub is cancelled rather than handled by default.
  EXPECT_EQ(disposition, platform::url::AuthChallengeDisposition::cancelAuthenticationChallenge);
  ASSERT_EQ(log.entries().size(), 1u);
  const std::string line = log.entries()[0].message;
  EXPECT_THAT(line, ::testing::StartsWith("CorvanaMatter [HubNetwork] TLS trust failed host=hub-1" +
                                          escaped + " sslPeerName=hub-1.corvana-hub.local" +
                                          escaped + " domain=NSOSStatusErrorDomain code="));
  // The description quotes the certificate subject in curly quotes, escaped the same way.
  EXPECT_THAT(line, ::testing::HasSubstr(" desc=\u201Chub " + escaped + "\u201D certificate "));
}

}  // namespace
}  // namespace corvana
