// A separate process for the Keychain tests: creates a key under the tag given as its argument in
// the default Keychain (CORVANA_HOME comes from the environment) and prints the key's public point
// in hex. Exits non-zero, printing the error, when it cannot.

#include <iostream>
#include <string>

#include "platform/security/Keychain.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " <application tag>\n";
    return 2;
  }
  auto key = platform::security::defaultKeychain()->createPrivateKey(argv[1]);
  if (!key) {
    std::cout << "error " << key.error().code() << ": " << key.error().localizedDescription()
              << "\n";
    return 1;
  }
  auto point = key->copyPublicKey().copyExternalRepresentation();
  if (!point) return 1;
  for (auto byte : *point) {
    const char* digits = "0123456789abcdef";
    std::cout << digits[byte >> 4] << digits[byte & 15];
  }
  return 0;
}
