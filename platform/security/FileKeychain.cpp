#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "platform/foundation/Files.h"
#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/Locations.h"
#include "platform/security/Digest.h"
#include "platform/security/Keychain.h"
#include "platform/security/OpenSslKey.h"
#include "platform/security/RecentResults.h"

namespace platform::security {
namespace {

// Each stored key is one file: a header naming the item's format and its tag (in hex, so any
// bytes survive), then the key as an unencrypted PKCS#8 PEM block. The file is 0600 in a 0700
// folder: the protection this store offers is the file system's.
constexpr std::string_view kFormatLine = "Corvana-Keychain-Item: 1\n";
constexpr std::string_view kTagField = "Application-Tag: ";
constexpr std::string_view kFileSuffix = ".key";
constexpr std::size_t kDigestHexLength = 2 * kSha256Size;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::optional<std::string> fromHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = nibble(text[i]);
    int low = nibble(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

// The file name of a tag: the digest's hex, which never holds "/", "." components or the tag.
std::string fileNameFor(std::string_view tag) { return hex(sha256(bytesOf(tag))) + ".key"; }

bool isItemFileName(std::string_view name) {
  return name.size() == kDigestHexLength + kFileSuffix.size() && name.ends_with(kFileSuffix) &&
         std::all_of(name.begin(), name.begin() + kDigestHexLength,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads a whole item file; errSecItemNotFound when it does not exist. Never follows a link.
std::expected<std::string, OSStatus> readItemFile(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errno == ENOENT ? errSecItemNotFound : errSecIO);
  std::string content;
  char buffer[4096];
  while (true) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errSecIO);
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

struct Item {
  std::string tag;
  std::string_view keyPem;
};

std::optional<Item> parseItem(std::string_view content) {
  if (!content.starts_with(kFormatLine)) return std::nullopt;
  content.remove_prefix(kFormatLine.size());
  if (!content.starts_with(kTagField)) return std::nullopt;
  content.remove_prefix(kTagField.size());
  std::size_t end = content.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  auto tag = fromHex(content.substr(0, end));
  if (!tag) return std::nullopt;
  return Item{*std::move(tag), content.substr(end + 1)};
}

std::optional<SecKey> parseKey(std::string_view pem) {
  // Reading a PEM key costs the library several times a signature, and the app looks the same
  // keys up for every device it commissions. Kept by the stored text itself, so a key deleted,
  // replaced or damaged on disk is never answered from here.
  static RecentResults<SecKey> recentlyParsed(8);
  if (auto known = recentlyParsed.find(bytesOf(pem))) return *std::move(known);
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  EvpPkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key || !EVP_PKEY_is_a(key.get(), "EC")) {
    ERR_clear_error();
    return std::nullopt;
  }
  char group[32] = {};
  std::size_t length = 0;
  if (EVP_PKEY_get_utf8_string_param(key.get(), "group", group, sizeof group, &length) != 1 ||
      std::string_view(group, length) != "prime256v1") {
    ERR_clear_error();
    return std::nullopt;
  }
  SecKey privateKey = SecKeyAccess::wrap(std::move(key), true);
  recentlyParsed.remember(bytesOf(pem), privateKey);
  return privateKey;
}

std::optional<std::string> privateKeyPem(const SecKey& key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), SecKeyAccess::handle(key), nullptr, nullptr, 0,
                                       nullptr, nullptr) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  BUF_MEM* buffer = nullptr;
  BIO_get_mem_ptr(bio.get(), &buffer);
  return std::string(buffer->data, buffer->length);
}

// Temporary key files of earlier versions, which wrote them under these names; nothing makes them
// any more, so one found is always a leftover.
constexpr std::string_view kEarlierTemporaryPrefix = ".new-";
constexpr std::string_view kEarlierTemporaryTemplate = ".new-XXXXXX";

// The first time this process opens a key folder, a key file that a crash left half-published (a
// private key under a temporary name) is removed, unless the process writing it still runs.
void removeStaleTemporaryFilesOnce(const std::filesystem::path& directory) {
  (void)foundation::removeAbandonedTemporaryFiles(directory);
  static std::mutex mutex;
  static std::set<std::filesystem::path> opened;  // guarded by mutex
  std::lock_guard lock(mutex);
  if (!opened.insert(directory.lexically_normal()).second) return;
  (void)foundation::removeFilesNamed(directory, [](std::string_view name) {
    return name.size() == kEarlierTemporaryTemplate.size() &&
           name.starts_with(kEarlierTemporaryPrefix);
  });
}

// Opens the key folder for a lookup: makes an existing one owner-only, as creation does, and
// refuses a link or anything else that is not a folder of its own.
std::optional<OSStatus> openForLookup(const std::filesystem::path& directory) {
  auto restricted = foundation::restrictDirectoryToOwner(directory);
  if (!restricted) {
    return restricted.error().code() == foundation::kFileNotFound ? errSecItemNotFound : errSecIO;
  }
  removeStaleTemporaryFilesOnce(directory);
  return std::nullopt;
}

void syncDirectory(const std::filesystem::path& directory) {
  FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

class FileKeychain final : public Keychain {
 public:
  explicit FileKeychain(std::filesystem::path directory) : directory_(std::move(directory)) {}

  std::expected<SecKey, OSStatus> findPrivateKey(std::string_view applicationTag) override {
    if (auto refused = openForLookup(directory_)) return std::unexpected(*refused);
    auto content = readItemFile(directory_ / fileNameFor(applicationTag));
    if (!content) return std::unexpected(content.error());
    auto item = parseItem(*content);
    // The tag inside must be the one asked for: a file copied or renamed into place is not it.
    if (!item || item->tag != applicationTag) return std::unexpected(errSecDecode);
    auto key = parseKey(item->keyPem);
    if (!key) return std::unexpected(errSecDecode);
    return *std::move(key);
  }

  std::expected<SecKey, Error> createPrivateKey(std::string_view applicationTag) override {
    auto key = SecKey::createRandomP256();
    if (!key) return std::unexpected(std::move(key).error());
    auto pem = privateKeyPem(*key);
    if (!pem) return std::unexpected(statusError(errSecInternalComponent, "Cannot encode key"));
    std::string content(kFormatLine);
    content += kTagField;
    content += hex(bytesOf(applicationTag));
    content += '\n';
    content += *pem;

    // An existing folder with a wider mode is made owner-only; a link is refused.
    if (!foundation::createDirectories(directory_, foundation::kSecretDirectoryMode) ||
        !foundation::restrictDirectoryToOwner(directory_)) {
      return std::unexpected(ioError("Cannot create the key store folder"));
    }
    removeStaleTemporaryFilesOnce(directory_);
    // Published whole under its final name only when that name is free: two processes creating
    // the same tag at once end with one key, and an existing key is never replaced.
    auto written = foundation::writeFileExclusively(directory_ / fileNameFor(applicationTag),
                                                    bytesOf(content), foundation::kSecretFileMode);
    if (!written) {
      if (written.error().code() == foundation::kFileExists) {
        return std::unexpected(
            statusError(errSecDuplicateItem, "A key with this application tag already exists"));
      }
      return std::unexpected(statusError(errSecIO, "Cannot store a key file in " +
                                                       directory_.string() + ": " +
                                                       written.error().localizedDescription()));
    }
    return key;
  }

  std::expected<std::vector<KeyAttributes>, OSStatus> allPrivateKeys() override {
    if (auto refused = openForLookup(directory_)) return std::unexpected(*refused);
    auto names = foundation::contentsOfDirectory(directory_);  // sorted: a stable order
    if (!names) {
      return std::unexpected(names.error().code() == foundation::kFileNotFound ? errSecItemNotFound
                                                                               : errSecIO);
    }
    std::vector<KeyAttributes> keys;
    for (const std::string& name : *names) {
      if (!isItemFileName(name)) continue;
      // An item deleted meanwhile, or one that is damaged, is not a key this store can hand out.
      auto content = readItemFile(directory_ / name);
      if (!content) continue;
      auto item = parseItem(*content);
      if (!item || fileNameFor(item->tag) != name) continue;
      keys.push_back(KeyAttributes{std::move(item->tag)});
    }
    if (keys.empty()) return std::unexpected(errSecItemNotFound);
    return keys;
  }

  OSStatus deletePrivateKeys(std::string_view applicationTag) override {
    std::filesystem::path path = directory_ / fileNameFor(applicationTag);
    if (::unlink(path.c_str()) != 0) return errno == ENOENT ? errSecItemNotFound : errSecIO;
    syncDirectory(directory_);
    return errSecSuccess;
  }

 private:
  Error ioError(const char* what) const {
    return statusError(
        errSecIO, std::string(what) + " in " + directory_.string() + ": " + std::strerror(errno));
  }

  const std::filesystem::path directory_;
};

std::mutex overrideMutex;
std::shared_ptr<Keychain> installedKeychain;  // guarded by overrideMutex

}  // namespace

namespace internal {
// Installs `keychain` as the default (nullptr restores the file store) and returns the previous
// override. Reached only through testing/ScopedKeychain.h.
std::shared_ptr<Keychain> exchangeDefaultKeychain(std::shared_ptr<Keychain> keychain) {
  std::lock_guard lock(overrideMutex);
  return std::exchange(installedKeychain, std::move(keychain));
}
}  // namespace internal

std::shared_ptr<Keychain> makeFileKeychain(std::filesystem::path directory) {
  return std::make_shared<FileKeychain>(std::move(directory));
}

std::shared_ptr<Keychain> defaultKeychain() {
  {
    std::lock_guard lock(overrideMutex);
    if (installedKeychain) return installedKeychain;
  }
  // Read each time: the store is only a folder, and the home can be set before first use by a
  // test or a child process.
  return makeFileKeychain(foundation::corvanaHome() / "Keychain");
}

}  // namespace platform::security
