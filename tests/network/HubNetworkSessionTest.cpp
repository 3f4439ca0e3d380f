#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/HubNetworkSession.h"
#include "tools/HubTlsCertificates.h"

namespace corvana {
namespace {

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The base64 between the marker lines of one PEM block, still cut into lines.
std::string body(const std::string& pem) {
  const auto start = pem.find('\n') + 1;
  return pem.substr(start, pem.find("-----END") - start);
}

TEST(HubNetworkSessionTest, LoadsExactlyOneCertificateAndKeepsTheLastGoodOne) {
  const std::string first = corvana::tools::makeRootAuthority("First").value().certificatePem;
  const std::string second = corvana::tools::makeRootAuthority("Second").value().certificatePem;
  HubNetworkSession& session = HubNetworkSession::shared();

  ASSERT_TRUE(session.loadRootCA(bytes(first)));
  const auto loadedFirst = session.rootCACert();
  ASSERT_NE(loadedFirst, nullptr);
  EXPECT_EQ(loadedFirst->subjectSummary(), "First");

  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
  };
  std::vector<std::uint8_t> notUtf8 = bytes(first);
  notUtf8.insert(notUtf8.begin(), 0xFF);
  const Case refused[] = {
      {"two certificates", bytes(first + second)},
      {"not UTF-8", notUtf8},
      {"not base64", bytes("-----BEGIN CERTIFICATE-----\nnot*base64\n-----END CERTIFICATE-----")},
      {"base64 of no certificate", bytes("aGVsbG8=")},
      {"empty", {}},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(session.loadRootCA(c.file));
    EXPECT_EQ(session.rootCACert(), loadedFirst);  // the earlier root stays
  }

  // Bare base64 without the marker lines, in lines and with blanks, loads too.
  ASSERT_TRUE(session.loadRootCA(bytes("  " + body(second) + "\r\n")));
  EXPECT_EQ(session.rootCACert()->subjectSummary(), "Second");
  // A reader keeps the certificate it took while a later load replaces it.
  EXPECT_EQ(loadedFirst->subjectSummary(), "First");
}

}  // namespace
}  // namespace corvana
