// The app's main job, killed with SIGKILL at its writes: the real CorvanaHub runs crash_job.js (the
// shipped bundle's writes on a quick simulated world) with kill_at_write.so preloaded into the app,
// or into the extension host that the system road's screens start. A first run counts the writes
// of that process to the home; then, for each chosen write, a run on a fresh home has the process
// killed just before it, every file left behind must read as its format, and a second run on that
// home must finish the job with everything the first had committed (its keys, its stored
// credentials, the nodes in the controller's index, and a node counter that never hands a
// committed node out again) and leave no temporary file in any folder.

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Base64.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/Unicode.h"
#include "platform/foundation/testing/TemporaryDirectory.h"
#include "platform/matter/SetupPayload.h"
#include "tests/app/ChildProcess.h"

namespace corvana {
namespace {

namespace fs = std::filesystem;
using corvana::testing::ChildProcess;
using nlohmann::json;
using platform::foundation::testing::TemporaryDirectory;

constexpr const char* kCorvanaHub = CORVANA_HUB_PATH;
constexpr const char* kHubCertificateAuthority = HUB_CERTIFICATE_AUTHORITY_PATH;
constexpr const char* kCrashBundle = CRASH_BUNDLE_PATH;
constexpr const char* kKillAtWrite = KILL_AT_WRITE_PATH;
constexpr const char* kSourceResources = SOURCE_RESOURCES_PATH;
constexpr const char* kExtensionHost = EXTENSION_HOST_PATH;
constexpr const char* kExtensionHostName = EXTENSION_HOST_PROGRAM_NAME;
constexpr const char* kTessarin = TESSARIN_PATH;
constexpr const char* kNoSystemBus = "unix:path=/nonexistent/corvana-crash-system-bus";

// Real time: a whole job takes seconds, most of it the app's own fixed waits; this bound only
// keeps a stalled run from hanging CI.
constexpr std::chrono::seconds kRunBound{150};

constexpr const char* kKilledStatusText = "137";
constexpr int kKilledStatus = 128 + 9;

constexpr const char* kThreadDatasetHex =
    "0e080000000000010000"
    "0003000019"
    "0208dead00beef00cafe"
    "051000112233445566778899aabbccddeeff";

struct Device {
  std::string name;
  std::uint16_t discriminator;
  std::uint32_t passcode;
  std::uint16_t productId;
};
const Device kLight{"Crash Light", 0xF10, 20202041, 0x8001};
const Device kSensor{"Crash Sensor", 0x310, 20202042, 0x8002};

json worldDevice(const Device& device, std::uint32_t deviceType,
                 std::vector<std::uint32_t> clusters) {
  json delays = json::object();
  for (const char* step :
       {"discovery", "pase", "armFailSafe", "configRegulatory", "attestation", "csrRequest",
        "addNOC", "networkSetup", "connectNetwork", "findOperational", "commissioningComplete"}) {
    delays[step] = 0.02;
  }
  return {{"name", device.name},
          {"discriminator", device.discriminator},
          {"passcode", device.passcode},
          {"vendorId", 0xFFF1},
          {"productId", device.productId},
          {"productName", device.name},
          {"transports", {"ble"}},
          {"endpoints",
           {{{"id", 1},
             {"deviceTypes", {{{"deviceType", deviceType}, {"revision", 1}}}},
             {"serverClusters", clusters}}}},
          {"delays", delays},
          {"responseDelay", 0.01}};
}

// The demo world's shape: a Wi-Fi light for the direct road, a Thread sensor for the system road
// whose setup screens see the hub's Thread network.
json world() {
  json light = worldDevice(kLight, 0x010D, {0x0003, 0x0006, 0x0008});
  light["wifi"] = {{"ssid", "CrashHome"}, {"password", "crash-secret"}};
  json sensor = worldDevice(kSensor, 0x0302, {0x0003, 0x0402});
  sensor["thread"] = {{"extendedPanId", "DEAD00BEEF00CAFE"}};
  return {{"bluetooth", "poweredOn"},
          {"devices", {light, sensor}},
          {"setupScreens",
           {{"deviceName", "Hall sensor"},
            {"threadScan",
             {{{"networkName", "CorvanaThread"},
               {"extendedPanId", "DEAD00BEEF00CAFE"},
               {"extendedAddress", "1A2B3C4D5E6F7081"}}}}}}};
}

std::string qrCode(const Device& device) {
  platform::matter::SetupPayload payload(device.passcode, device.discriminator);
  payload.setVendorID(0xFFF1);
  payload.setProductID(device.productId);
  payload.setDiscoveryCapabilities(platform::matter::DiscoveryCapabilities::kBLE);
  return payload.qrCodeString().value_or("");
}

json plan(bool onboard) {
  return {
      {"fabricId", "c0a1"},
      {"onboard", onboard},
      {"light",
       {{"code", qrCode(kLight)},
        {"options",
         {{"countryCode", "US"}, {"wifiSSID", "CrashHome"}, {"wifiPassword", "crash-secret"}}}}},
      {"sensor",
       {{"options",
         {{"setupHint", qrCode(kSensor)},
          {"countryCode", "US"},
          {"threadDataset", kThreadDatasetHex},
          {"extendedPanId", "dead00beef00cafe"},
          {"borderAgentId", "00112233445566778899aabbccddeeff"},
          // The hub's border router: the app pre-stores the dataset in the Thread credential
          // store under it, so that store's writes are killed at too.
          {"extendedAddress", "1a2b3c4d5e6f7081"}}}}}};
}

std::string readText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

std::string lastLines(const std::string& text, std::size_t count) {
  std::size_t at = text.size();
  for (std::size_t i = 0; i <= count && at != std::string::npos && at > 0; ++i) {
    at = text.rfind('\n', at - 1);
  }
  return at == std::string::npos ? text : text.substr(at + 1);
}

// --- What one run did ---

// A write to the home that the preloaded library counted: "N kind path", path under the home.
struct Point {
  long number = 0;
  std::string kind;
  std::string path;
};

struct JobRun {
  std::optional<int> status;
  std::string output;
  std::string log;
  std::vector<Point> points;
  std::vector<std::uint64_t> added;  // node identifiers the job was told were added
  bool done = false;
  std::optional<std::string> killedAt;  // the point's line, when the library killed the run

  std::string describe() const {
    return "status " + (status ? std::to_string(*status) : std::string("none")) + "\n" + output;
  }
};

// The process whose writes are counted and killed at.
enum class Target { app, extensionHost };

std::string programOf(Target target) {
  return target == Target::app ? CORVANA_HUB_PROGRAM_NAME : kExtensionHostName;
}

// Runs the job on `home`; with `killPoint`, the `target` process is killed before that counted
// write.
JobRun runJob(const fs::path& home, const fs::path& resources, const fs::path& worldFile,
              bool onboard, Target target, std::optional<long> killPoint, const fs::path& log) {
  std::map<std::string, std::optional<std::string>> environment{
      {"CORVANA_RESOURCES", resources.string()},
      {"CORVANA_HOME", home.string()},
      {"CORVANA_SIMULATION", worldFile.string()},
      {"CORVANA_HUB_CERTIFICATE_AUTHORITY", kHubCertificateAuthority},
      {"CORVANA_MATTER_EXTENSION_HOST", kExtensionHost},
      {"CORVANA_MATTER_EXTENSION", kTessarin},
      {"DBUS_SYSTEM_BUS_ADDRESS", kNoSystemBus},
      {"CORVANA_CRASH_PLAN", plan(onboard).dump()},
      {"LD_PRELOAD", kKillAtWrite},
      {"KILL_AT_WRITE_HOME", home.string()},
      // CorvanaHub starts the runtime, then becomes the program that writes; the extension host is
      // a child of that program.
      {"KILL_AT_WRITE_PROGRAM", programOf(target)},
      {"KILL_AT_WRITE_LOG", log.string()},
      {"KILL_AT_WRITE_POINT", killPoint ? std::optional(std::to_string(*killPoint)) : std::nullopt},
  };
  // A sanitized app insists on its runtime coming first among the libraries; the library only
  // passes calls on, so the order does not matter here.
  const char* asan = std::getenv("ASAN_OPTIONS");
  environment["ASAN_OPTIONS"] =
      std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0";

  JobRun run;
  ChildProcess app(kCorvanaHub, environment);
  run.status = app.waitForExit(kRunBound);
  run.output = app.standardOutput() + lastLines(app.standardError(), 40);
  run.log = readText(log);
  std::istringstream logLines(run.log);
  for (std::string line; std::getline(logLines, line);) {
    if (line.starts_with("KILL ")) {
      run.killedAt = line.substr(5);
      continue;
    }
    Point point;
    std::istringstream fields(line);
    fields >> point.number >> point.kind;
    std::getline(fields >> std::ws, point.path);
    run.points.push_back(std::move(point));
  }
  std::istringstream lines(app.standardOutput());
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("JOB ")) continue;
    json report = json::parse(line.substr(4), nullptr, false);
    if (!report.is_object()) continue;
    const std::string step = report.value("step", "");
    if (step == "added") {
      const std::string text = report.value("nodeId", "");
      std::uint64_t node = 0;
      std::from_chars(text.data(), text.data() + text.size(), node);
      run.added.push_back(node);
    }
    if (step == "done") run.done = true;
  }
  return run;
}

// --- Whether each file in the home reads as its format ---

bool isDerCertificate(std::span<const std::uint8_t> der) {
  const unsigned char* at = der.data();
  X509* certificate = d2i_X509(nullptr, &at, static_cast<long>(der.size()));
  const bool whole = certificate != nullptr && at == der.data() + der.size();
  X509_free(certificate);
  ERR_clear_error();
  return whole;
}

bool isP256PrivateKeyPem(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
  char group[32] = {};
  std::size_t length = 0;
  const bool whole =
      key != nullptr && EVP_PKEY_is_a(key, "EC") &&
      EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, &length) == 1 &&
      std::string(group, length) == "prime256v1";
  EVP_PKEY_free(key);
  BIO_free(bio);
  ERR_clear_error();
  return whole;
}

bool isHex(std::string_view text, bool lowerOnly) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [lowerOnly](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (!lowerOnly && c >= 'A' && c <= 'F');
  });
}

bool isDecimal(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A key item: its format line, its tag line, then the private key as PEM.
std::optional<std::string> keyItemProblem(const std::string& text) {
  constexpr std::string_view kHeader = "Corvana-Keychain-Item: 1\nApplication-Tag: ";
  const std::size_t tagEnd = text.find('\n', kHeader.size());
  if (!text.starts_with(kHeader) || tagEnd == std::string::npos ||
      !isHex(std::string_view(text).substr(kHeader.size(), tagEnd - kHeader.size()), true)) {
    return "no key item header";
  }
  if (!isP256PrivateKeyPem(text.substr(tagEnd + 1))) return "no whole P-256 private key";
  return std::nullopt;
}

std::optional<std::string> credentialsProblem(const std::string& text) {
  const json credentials = json::parse(text, nullptr, false);
  if (!credentials.is_object()) return "not a JSON object";
  for (const char* certificate : {"rcac", "controller_icac", "controller_noc"}) {
    const auto der =
        credentials.contains(certificate) && credentials[certificate].is_string()
            ? platform::foundation::base64Decode(credentials[certificate].get<std::string>())
            : std::nullopt;
    if (!der || !isDerCertificate(*der)) return std::string(certificate) + " is no certificate";
  }
  const auto ipk = credentials.contains("ipk") && credentials["ipk"].is_string()
                       ? platform::foundation::base64Decode(credentials["ipk"].get<std::string>())
                       : std::nullopt;
  if (!ipk || ipk->size() != 16) return "ipk is not 16 bytes";
  if (!credentials.contains("fabric_id") || !credentials["fabric_id"].is_string()) {
    return "no fabric_id";
  }
  return std::nullopt;
}

// "name=value" lines (a hex or decimal value), each ended, with every one of `names` present.
std::optional<std::string> fieldsProblem(const std::string& text,
                                         const std::vector<std::string>& names) {
  if (!text.ends_with('\n')) return "not whole lines";
  std::set<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0 ||
        !isHex(std::string_view(line).substr(equals + 1), false)) {
      return "not name=value: " + line;
    }
    found.insert(line.substr(0, equals));
  }
  for (const std::string& name : names) {
    if (!found.contains(name)) return "no " + name;
  }
  return std::nullopt;
}

// The names an interrupted write leaves: ".<name>.tmp-<writer's pid>-<its start time>-<16 hex>",
// and those of earlier versions, ".<name>.tmp-<16 hex>" and ".new-<6>" in the key store.
bool isTemporaryName(std::string_view name) {
  if (!name.starts_with('.')) return false;
  if (name.starts_with(".new-") && name.size() == 11) return true;
  const std::size_t marker = name.rfind(".tmp-");
  if (marker == std::string_view::npos || marker < 2 || name.size() < marker + 5 + 16) {
    return false;
  }
  std::string_view suffix = name.substr(marker + 5);
  if (!isHex(suffix.substr(suffix.size() - 16), true)) return false;
  if (suffix.size() == 16) return true;
  suffix.remove_suffix(16);
  const std::size_t dash = suffix.find('-');
  return suffix.ends_with('-') && dash != std::string_view::npos &&
         isDecimal(suffix.substr(0, dash)) &&
         isDecimal(suffix.substr(dash + 1, suffix.size() - dash - 2));
}

// Returns what is wrong with the file at `relative` (a path under the home), or nothing.
std::optional<std::string> fileProblem(const std::string& relative, const std::string& text) {
  using platform::foundation::propertyListFromData;
  using platform::foundation::unarchivedValue;
  static const std::string kController = "Application Support/MatterController/";
  static const std::string kGroup = "AppGroups/group.com.corvana.hub.matter/";
  const std::string name = fs::path(relative).filename().string();
  const auto bytes = bytesOf(text);

  if (relative.starts_with("Keychain/") && name.size() == 68 && name.ends_with(".key") &&
      isHex(std::string_view(name).substr(0, 64), true)) {
    return keyItemProblem(text);
  }
  if (relative == kController + "pi_credentials.json") return credentialsProblem(text);
  if (relative == kController + "icac_certificate") {
    if (!isDerCertificate(bytes)) return "not a DER certificate";
    return std::nullopt;
  }
  if (relative == kController + "next_node_id") {
    if (text.size() != 8) return "not 8 bytes";
    return std::nullopt;
  }
  if (relative == kController + "f/list") {
    std::istringstream indices(text);
    for (std::string index; std::getline(indices, index, ',');) {
      if (!isDecimal(index)) return "not a list of fabric indices";
    }
    if (text.empty() || text.ends_with(',')) return "not a list of fabric indices";
    return std::nullopt;
  }
  if (relative.starts_with(kController + "f/") && relative.ends_with("/fabric") &&
      isDecimal(std::string_view(relative).substr(kController.size() + 2,
                                                  relative.size() - kController.size() - 2 - 7))) {
    return fieldsProblem(text, {"fabricID", "nodeID", "vendorID", "rootPublicKey"});
  }
  if (relative.starts_with(kController) && name.starts_with("key_")) {
    if (!unarchivedValue(bytes)) return "not a keyed archive";
    return std::nullopt;
  }
  if (relative.starts_with(kGroup) && name.ends_with(".plist")) {
    if (!propertyListFromData(bytes)) return "not a property list";
    return std::nullopt;
  }
  if (relative == "ThreadNetwork/credentials.json") {
    if (!json::parse(text, nullptr, false).is_object()) return "not a JSON object";
    return std::nullopt;
  }
  if (relative.starts_with("Preferences/") && name.ends_with(".json")) {
    if (!json::parse(text, nullptr, false).is_object()) return "not a JSON object";
    return std::nullopt;
  }
  if ((relative.starts_with(kGroup) || relative.starts_with("Preferences/")) &&
      name.ends_with(".lock")) {
    if (!text.empty()) return "a lock file with content";
    return std::nullopt;
  }
  if (relative.starts_with(kGroup) && (name.ends_with(".txt") || name.ends_with(".ok"))) {
    if (!platform::foundation::isValidUTF8(text)) return "not UTF-8 text";
    return std::nullopt;
  }
  return "a file this test does not know";
}

struct HomeCheck {
  std::vector<std::string> problems;
  std::vector<std::string> temporaries;  // relative paths
};

HomeCheck checkHome(const fs::path& home) {
  HomeCheck check;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(home, error); !error && it != fs::end(it);
       it.increment(error)) {
    if (!it->is_regular_file()) continue;  // folders, and the notification sockets
    const std::string relative = fs::relative(it->path(), home).string();
    if (isTemporaryName(it->path().filename().string())) {
      check.temporaries.push_back(relative);
      continue;
    }
    if (auto problem = fileProblem(relative, readText(it->path()))) {
      check.problems.push_back(relative + ": " + *problem);
    }
  }
  if (error) check.problems.push_back("cannot list the home: " + error.message());
  return check;
}

// --- What the home holds as committed ---

struct Committed {
  std::optional<std::uint64_t> counter;
  std::set<std::uint64_t> nodes;  // the controller's node index
  std::optional<std::string> credentials;
  std::map<std::string, std::string> keys;  // key store file name to content
};

Committed readCommitted(const fs::path& home) {
  const fs::path controller = home / "Application Support" / "MatterController";
  Committed committed;
  if (fs::exists(controller / "next_node_id")) {
    const std::string bytes = readText(controller / "next_node_id");
    if (bytes.size() == 8) {
      std::uint64_t value = 0;
      for (int i = 7; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[i]);
      committed.counter = value;
    }
  }
  if (fs::exists(controller / "key_nodeIndex_0_0")) {
    const auto index =
        platform::foundation::unarchivedValue(bytesOf(readText(controller / "key_nodeIndex_0_0")));
    const auto* nodes = index ? index->getIf<platform::foundation::PropertyList::Array>() : nullptr;
    for (const auto& node : nodes ? *nodes : platform::foundation::PropertyList::Array{}) {
      if (const auto* number = node.getIf<std::int64_t>()) {
        committed.nodes.insert(static_cast<std::uint64_t>(*number));
      }
    }
  }
  if (fs::exists(controller / "pi_credentials.json")) {
    committed.credentials = readText(controller / "pi_credentials.json");
  }
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(home / "Keychain", error)) {
    const std::string name = entry.path().filename().string();
    if (!isTemporaryName(name)) committed.keys[name] = readText(entry.path());
  }
  return committed;
}

std::string join(const auto& values) {
  std::string text;
  for (const auto& value : values) {
    std::ostringstream one;
    one << value;
    text += (text.empty() ? "" : ", ") + one.str();
  }
  return "[" + text + "]";
}

// --- The test ---

class CrashRoadTest : public ::testing::Test {
 protected:
  CrashRoadTest() {
    std::filesystem::copy_file(kCrashBundle, resources_.path() / "main.jsbundle");
    std::filesystem::copy_file(fs::path(kSourceResources) / "dcl-paa-roots.pem",
                               resources_.path() / "dcl-paa-roots.pem");
    std::ofstream(worldFile()) << world().dump();
  }

  fs::path worldFile() const { return world_.path() / "world.json"; }

  // Kills a job on a fresh home at `point`, checks the home, runs the job again on it and checks
  // that it finished with nothing lost. Returns what went wrong, each as one line.
  std::vector<std::string> killAndRestart(Target target, const Point& point) {
    TemporaryDirectory home;
    TemporaryDirectory logs;
    std::vector<std::string> problems;
    const JobRun killed = runJob(home.path(), resources_.path(), worldFile(), true, target,
                                 point.number, logs.path() / "k");
    // A killed extension host fails the system road; the app goes on and ends by itself.
    if (!killed.killedAt || (target == Target::app && killed.status != kKilledStatus) ||
        (target == Target::extensionHost && killed.status == kKilledStatus)) {
      problems.push_back(std::string("not killed as planned (the app's exit ") +
                         (target == Target::app ? kKilledStatusText : "not 137") + " expected):\n" +
                         killed.describe());
      return problems;
    }
    HomeCheck afterKill = checkHome(home.path());
    for (const std::string& problem : afterKill.problems) {
      problems.push_back("after the kill, " + problem);
    }
    const Committed before = readCommitted(home.path());
    // Nodes reported added before the kill are in use on their devices, committed or not.
    std::set<std::uint64_t> taken = before.nodes;
    taken.insert(killed.added.begin(), killed.added.end());

    // With the credentials stored, the job goes on from them; without, it onboards again.
    const bool onboard = !before.credentials;
    const JobRun resumed = runJob(home.path(), resources_.path(), worldFile(), onboard, Target::app,
                                  std::nullopt, logs.path() / "r");
    if (resumed.status != 0 || !resumed.done || resumed.added.size() != 2) {
      problems.push_back("the job did not finish after the kill:\n" + resumed.describe());
      return problems;
    }
    const Committed after = readCommitted(home.path());
    const std::set<std::uint64_t> added(resumed.added.begin(), resumed.added.end());
    if (added.size() != 2) problems.push_back("one node added twice: " + join(resumed.added));
    for (std::uint64_t node : added) {
      if (taken.contains(node)) {
        problems.push_back("node " + std::to_string(node) + " handed out again; taken before " +
                           join(taken));
      }
      if (before.counter && node < *before.counter) {
        problems.push_back("node " + std::to_string(node) + " below the stored counter " +
                           std::to_string(*before.counter));
      }
      if (!after.nodes.contains(node)) {
        problems.push_back("node " + std::to_string(node) + " missing from the node index " +
                           join(after.nodes));
      }
    }
    for (std::uint64_t node : before.nodes) {
      if (!after.nodes.contains(node)) {
        problems.push_back("committed node " + std::to_string(node) + " lost: index " +
                           join(after.nodes));
      }
    }
    const std::uint64_t highest = std::max(*std::max_element(added.begin(), added.end()),
                                           after.nodes.empty() ? 0 : *after.nodes.rbegin());
    if (!after.counter || *after.counter <= highest) {
      problems.push_back("the counter does not pass node " + std::to_string(highest));
    }
    if (before.credentials && after.credentials != before.credentials) {
      problems.push_back("the stored credentials changed or went");
    }
    for (const auto& [name, content] : before.keys) {
      auto kept = after.keys.find(name);
      if (kept == after.keys.end() || kept->second != content) {
        problems.push_back("key " + name + " replaced or lost");
      }
    }

    HomeCheck afterRestart = checkHome(home.path());
    for (const std::string& problem : afterRestart.problems) {
      problems.push_back("after the restart, " + problem);
    }
    // Every folder is cleared of what a crash of either process left when it is opened again.
    for (const std::string& temporary : afterRestart.temporaries) {
      problems.push_back("after the restart, a temporary is still there: " + temporary);
    }
    if (!problems.empty()) {
      // Threads may order two writes differently from the counting run: say where this one was.
      problems.push_back("killed before " + *killed.killedAt + "; the restart's output:\n" +
                         resumed.describe());
    }
    return problems;
  }

  void killAtEveryWrite(Target target, const std::vector<std::string>& files,
                        const std::vector<std::string>& kinds);

  TemporaryDirectory resources_;
  TemporaryDirectory world_;
};

// The points to kill at: every write but the closing of a lock file, which holds no data and
// whose lock the kernel drops with the process either way. A sanitized app runs several times
// slower, so there the test kills at the first write of each kind in each folder only.
std::vector<Point> chosenPoints(const std::vector<Point>& points) {
  std::vector<Point> chosen;
  [[maybe_unused]] std::set<std::string> seen;
  for (const Point& point : points) {
    if (point.kind == "close" && point.path.ends_with(".lock")) continue;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    if (!seen.insert(point.kind + " " + fs::path(point.path).parent_path().string()).second) {
      continue;
    }
#endif
    chosen.push_back(point);
  }
  return chosen;
}

// How many kill runs go at once: the runs wait far more than they compute.
unsigned parallelRuns() {
  cpu_set_t cpus;
  const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 2;
  return static_cast<unsigned>(std::clamp(cores * 6, 6, 16));
}

// Kills the job's `target` process at each of its writes (chosenPoints), each time on a fresh
// home, and checks each home after the kill and after a restart. `files` must all be among what a
// whole job has the process write, and `kinds` among the kinds of its writes.
void CrashRoadTest::killAtEveryWrite(Target target, const std::vector<std::string>& files,
                                     const std::vector<std::string>& kinds) {
  // The count: an uninterrupted job, which also shows the checks pass on a whole home.
  TemporaryDirectory home;
  TemporaryDirectory logs;
  const JobRun counted = runJob(home.path(), resources_.path(), worldFile(), true, target,
                                std::nullopt, logs.path() / "log");
  ASSERT_EQ(counted.status, 0) << counted.describe();
  ASSERT_TRUE(counted.done) << counted.describe();
  const HomeCheck whole = checkHome(home.path());
  EXPECT_TRUE(whole.problems.empty()) << join(whole.problems);
  EXPECT_TRUE(whole.temporaries.empty()) << join(whole.temporaries);
  ASSERT_FALSE(counted.points.empty()) << "the library counted no write";
  std::set<std::string> seen;
  for (const Point& point : counted.points) seen.insert(point.kind);
  for (const std::string& kind : kinds) {
    EXPECT_TRUE(seen.contains(kind)) << kind << " not seen:\n" << counted.log;
  }
  for (const std::string& file : files) {
    EXPECT_NE(counted.log.find(file), std::string::npos) << file << " not written:\n"
                                                         << counted.log;
  }

  const std::vector<Point> points = chosenPoints(counted.points);
  std::vector<std::vector<std::string>> problems(points.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < parallelRuns(); ++i) {
    workers.emplace_back([&] {
      for (std::size_t at; (at = next.fetch_add(1)) < points.size();) {
        problems[at] = killAndRestart(target, points[at]);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();

  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point& point = points[i];
    for (const std::string& problem : problems[i]) {
      ADD_FAILURE() << "killed before " << point.kind << " #" << point.number << " of "
                    << point.path << ": " << problem;
    }
  }
}

TEST_F(CrashRoadTest, EveryWriteOfTheAppSurvivesAKill) {
  killAtEveryWrite(
      Target::app,
      {"/Keychain/", "/pi_credentials.json", "/icac_certificate", "/next_node_id",
       "/key_nodeIndex_0_0", "/f/list", "/matter-thread-handoff.plist", "/Preferences/",
       "/ThreadNetwork/credentials.json"},
      {"write", "fsync", "close", "rename", "link", "unlink"});
}

TEST_F(CrashRoadTest, EveryWriteOfTheExtensionHostSurvivesAKill) {
  killAtEveryWrite(
      Target::extensionHost,
      {"/matter-commission-handoff.plist", "/matter-extension-log.txt", "/Preferences/"},
      {"write", "fsync", "close", "rename", "link"});
}

// The processes that became this process's children when their parent died: with this process
// a child subreaper, the app's runtime and extension host come here once the app is gone, rather
// than to init, so that the test can wait for them. Each is "pid name".
std::vector<std::pair<pid_t, std::string>> adoptedChildren() {
  std::vector<std::pair<pid_t, std::string>> children;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (!isDecimal(name)) continue;
    const std::string stat = readText(entry.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent != ::getpid()) continue;
    const std::size_t open = stat.find('(');
    children.emplace_back(std::stoi(name), stat.substr(open + 1, close - open - 1));
  }
  return children;
}

// Waits until `pid`, a child of this process, has exited, and reaps it; false when `deadline`
// passes first.
bool reapBy(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{pidfd, POLLIN, 0};
    ::poll(&ready, 1, static_cast<int>(std::max<long>(left.count(), 0)));
    ::close(pidfd);
  }
  return ::waitpid(pid, nullptr, WNOHANG) == pid;
}

// The app killed at moments of its start-up and of a system flow, as a crash would: neither its
// JavaScript runtime nor the extension host may run on without it. The moments come from a seeded
// generator, so a failure names one that can be tried again.
TEST_F(CrashRoadTest, NoRuntimeOrExtensionHostOutlivesAKilledApp) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct Moment {
    bool systemFlow;  // else the start-up
    std::chrono::milliseconds delay;
  };
  std::mt19937 generator(31);
  std::vector<Moment> moments;
  for (int i = 0; i < 24; ++i) {
    const bool systemFlow = i % 2 == 1;
    // Start-up: from the launcher's start to the bundle's first calls. The system flow: from the
    // direct road's end through the border-router browse and the screens with the extension host.
    std::uniform_int_distribution<int> delay(0, systemFlow ? 4000 : 400);
    moments.push_back({systemFlow, std::chrono::milliseconds(delay(generator))});
  }

  std::vector<std::string> problems(moments.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 6; ++i) {
    workers.emplace_back([&] {
      for (std::size_t at; (at = next.fetch_add(1)) < moments.size();) {
        const Moment& moment = moments[at];
        TemporaryDirectory home;
        ChildProcess app(kCorvanaHub,
                         {{"CORVANA_RESOURCES", resources_.path().string()},
                          {"CORVANA_HOME", home.path().string()},
                          {"CORVANA_SIMULATION", worldFile().string()},
                          {"CORVANA_HUB_CERTIFICATE_AUTHORITY", kHubCertificateAuthority},
                          {"CORVANA_MATTER_EXTENSION_HOST", kExtensionHost},
                          {"CORVANA_MATTER_EXTENSION", kTessarin},
                          {"DBUS_SYSTEM_BUS_ADDRESS", kNoSystemBus},
                          {"CORVANA_CRASH_PLAN", plan(true).dump()}});
        if (moment.systemFlow &&
            !app.waitForOutput("\"step\":\"added\",\"road\":\"direct\"", kRunBound)) {
          problems[at] = "the direct road did not end:\n" + app.standardOutput();
          continue;
        }
        // Reads the app's output for the delay: a wait for output that never comes.
        app.waitForOutput("never printed", moment.delay);
        app.sendSignal(SIGKILL);
        if (!app.waitForExit(std::chrono::seconds(10))) {
          problems[at] = "the app's output stayed open 10 s after its kill";
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  for (std::size_t i = 0; i < moments.size(); ++i) {
    if (!problems[i].empty()) {
      ADD_FAILURE() << (moments[i].systemFlow ? "system flow" : "start-up") << " +"
                    << moments[i].delay.count() << " ms: " << problems[i];
    }
  }

  // What a killed app left must be gone within moments; a runtime that ran on without it lived
  // for a minute.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<std::string> survivors;
  for (auto children = adoptedChildren(); !children.empty(); children = adoptedChildren()) {
    for (const auto& [pid, name] : children) {
      if (!reapBy(pid, deadline)) {
        survivors.push_back(name + " (" + std::to_string(pid) + ")");
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  }
  EXPECT_TRUE(survivors.empty()) << "running on after the app was killed: " << join(survivors);
}

}  // namespace
}  // namespace corvana
