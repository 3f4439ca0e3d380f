/*
 * Turns the JSON text of a world file into a WorldConfig, checking each value's type and range and
 * refusing unknown keys in every object below the top level. One Reader is passed through all the
 * read functions. Each failed check hands it a dotted place such as devices[1].wifi.ssid; the
 * Reader keeps only the first, and the loops stop once a problem is kept, so the error names the
 * earliest fault in reading order. Absent keys leave the config structs' defaults. readWorldConfig
 * loads a file for parseWorldConfig, and demoWorldConfig is the world used when no file is named.
 */
#include "platform/matter/sim/WorldFile.h"

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>

#include "platform/matter/sim/SimulationErrors.h"

namespace platform::matter::sim {
namespace {

using nlohmann::json;

// Upper bounds given to unsignedValue in place of the field type's own maximum. The discriminator
// bound is twelve bits, 0 to 4095.
constexpr std::uint32_t kMaxPasscode = 99999998;
constexpr std::uint16_t kMaxDiscriminator = 0x0FFF;

// Reads one JSON value at a known place in the file; the first problem is kept with that place.
class Reader {
 public:
  // True until the first fail. Checks after that still run, but what they report is dropped.
  bool ok() const { return !problem_; }
  // Only meaningful after a failure, since it reads problem_ without checking it.
  Error error() const {
    return Error::withDescription(kSimulationErrorDomain, SimulationErrorCode::kInvalidWorldFile,
                                  "Invalid simulated world: " + *problem_);
  }

  // Joins place and problem with a space, giving for example "devices[1].discriminator is not a
  // whole number up to 4095", and ignores every later call.
  void fail(const std::string& where, const std::string& what) {
    if (!problem_) problem_ = where + " " + what;
  }

  // Refuses keys of `object` that are not in `known`, so that a misspelt key is not silently
  // ignored.
  bool onlyKeys(const json& object, const std::string& where,
                std::initializer_list<std::string_view> known) {
    // The function returns ok(), so it also returns false when a problem was recorded before this
    // call. Callers that return on false then skip the rest of their object.
    if (!object.is_object()) {
      fail(where, "is not an object");
      return false;
    }
    for (const auto& [key, value] : object.items()) {
      bool found = false;
      for (std::string_view k : known) found = found || k == key;
      if (!found) fail(where + "." + key, "is not a known key");
    }
    return ok();
  }

  // An absent key leaves out unchanged. Negative numbers, fractions, text and values above max all
  // fail without touching out. max defaults to T's range, so 300 for a uint8_t field fails rather
  // than wrapping to 44.
  template <typename T>
  void unsignedValue(const json& object, const char* key, const std::string& where, T& out,
                     std::uint64_t max = std::numeric_limits<T>::max()) {
    if (!object.contains(key)) return;
    const json& value = object.at(key);
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > max) {
      fail(where + "." + key, "is not a whole number up to " + std::to_string(max));
      return;
    }
    out = static_cast<T>(value.get<std::uint64_t>());
  }

  // Takes the value itself rather than a key, so callers test for the key first. Whole and
  // fractional numbers both pass; zero is allowed but negatives are not.
  void seconds(const json& value, const std::string& where, dispatch::Seconds& out) {
    if (!value.is_number() || value.get<double>() < 0) {
      fail(where, "is not a number of seconds");
      return;
    }
    out = value.get<double>();
  }

  // As with the other readers, an absent key keeps the default, and a value of the wrong type
  // fails without changing out.
  void text(const json& object, const char* key, const std::string& where, std::string& out) {
    if (!object.contains(key)) return;
    if (!object.at(key).is_string()) {
      fail(where + "." + key, "is not text");
      return;
    }
    out = object.at(key).get<std::string>();
  }

  void boolean(const json& object, const char* key, const std::string& where, bool& out) {
    if (!object.contains(key)) return;
    if (!object.at(key).is_boolean()) {
      fail(where + "." + key, "is not true or false");
      return;
    }
    out = object.at(key).get<bool>();
  }

 private:
  std::optional<std::string> problem_;
};

// Names must match exactly, including case. Anything else gives nullopt, which parseWorldConfig
// reports.
std::optional<bluetooth::ManagerState> managerState(std::string_view name) {
  using bluetooth::ManagerState;
  for (auto [text, state] : {std::pair{"unknown", ManagerState::unknown},
                             std::pair{"resetting", ManagerState::resetting},
                             std::pair{"unsupported", ManagerState::unsupported},
                             std::pair{"unauthorized", ManagerState::unauthorized},
                             std::pair{"poweredOff", ManagerState::poweredOff},
                             std::pair{"poweredOn", ManagerState::poweredOn}}) {
    if (name == text) return state;
  }
  return std::nullopt;
}

// Needs exactly 16 hex digits, in either case and without a prefix. A thread object without
// extendedPanId reaches here with empty text and fails as well.
std::optional<std::array<std::uint8_t, 8>> extendedPanID(const std::string& text) {
  if (text.size() != 16) return std::nullopt;
  std::array<std::uint8_t, 8> id{};
  for (std::size_t i = 0; i < 16; ++i) {
    char c = text[i];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return std::nullopt;
    // Each pair of digits fills one byte, high digit first. For text starting 0a1B, i=0 and 1 give
    // id[0]=0x0A, and i=2 and 3 give id[1]=0x1B. The shift loses nothing, since each byte takes
    // exactly two digits.
    id[i / 2] = static_cast<std::uint8_t>(id[i / 2] << 4 | digit);
  }
  return id;
}

void readEndpoint(Reader& r, const json& value, const std::string& where, EndpointConfig& out) {
  if (!r.onlyKeys(value, where, {"id", "deviceTypes", "serverClusters"})) return;
  r.unsignedValue(value, "id", where, out.id);
  // Endpoint 0 is refused. This check runs even after unsignedValue failed, and its own report is
  // then dropped.
  if (out.id == 0) r.fail(where + ".id", "is 0, the node's own endpoint");
  if (value.contains("deviceTypes")) {
    const json& types = value.at("deviceTypes");
    if (!types.is_array()) r.fail(where + ".deviceTypes", "is not a list");
    for (std::size_t i = 0; r.ok() && types.is_array() && i < types.size(); ++i) {
      std::string at = where + ".deviceTypes[" + std::to_string(i) + "]";
      DeviceTypeEntry entry;
      // A malformed device type entry returns at once, so serverClusters is not read.
      if (!r.onlyKeys(types[i], at, {"deviceType", "revision"})) return;
      r.unsignedValue(types[i], "deviceType", at, entry.deviceType);
      r.unsignedValue(types[i], "revision", at, entry.revision);
      out.deviceTypes.push_back(entry);
    }
  }
  if (value.contains("serverClusters")) {
    const json& clusters = value.at("serverClusters");
    if (!clusters.is_array()) r.fail(where + ".serverClusters", "is not a list");
    for (std::size_t i = 0; r.ok() && clusters.is_array() && i < clusters.size(); ++i) {
      // Cluster ids must be unsigned and fit in 32 bits. The check comes before the cast, so a
      // larger value is reported rather than truncated.
      if (!clusters[i].is_number_unsigned() ||
          clusters[i].get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        r.fail(where + ".serverClusters[" + std::to_string(i) + "]", "is not a cluster id");
        return;
      }
      out.serverClusters.push_back(static_cast<std::uint32_t>(clusters[i].get<std::uint64_t>()));
    }
  }
}

void readFault(Reader& r, const json& value, const std::string& where, StepFault& out) {
  if (!r.onlyKeys(value, where, {"noResponse", "fail", "networkingStatus", "joinsAnyway"})) return;
  r.boolean(value, "noResponse", where, out.noResponse);
  r.boolean(value, "fail", where, out.fail);
  r.boolean(value, "joinsAnyway", where, out.joinsAnyway);
  // Read through a local byte so that the 0 to 255 range applies.
  if (value.contains("networkingStatus")) {
    std::uint8_t status = 0;
    r.unsignedValue(value, "networkingStatus", where, status);
    out.networkingStatus = status;
  }
}

// Maps commissioning step names to values read by readOne. out[*step] creates the entry with its
// default before readOne fills it, so a value that fails still leaves an entry, but the whole
// parse then fails. An unknown step name stops reading the object.
template <typename T>
void readByStep(Reader& r, const json& object, const char* key, const std::string& where,
                std::map<CommissioningStep, T>& out, auto readOne) {
  if (!object.contains(key)) return;
  const json& byStep = object.at(key);
  std::string at = where + "." + key;
  if (!byStep.is_object()) {
    r.fail(at, "is not an object");
    return;
  }
  for (const auto& [name, value] : byStep.items()) {
    auto step = commissioningStepNamed(name);
    if (!step) {
      r.fail(at + "." + name, "is not a commissioning step");
      return;
    }
    readOne(value, at + "." + name, out[*step]);
  }
}

// out arrives with a generated name, which the name key overrides. The other fields keep their
// DeviceConfig defaults unless given.
void readDevice(Reader& r, const json& value, const std::string& where, DeviceConfig& out) {
  if (!r.onlyKeys(
          value, where,
          {"name", "discriminator", "passcode", "vendorId", "productId", "productName", "nodeLabel",
           "transports", "wifi", "thread", "onNetwork", "commissioningWindow", "attestation",
           "endpoints", "delays", "faults", "responseDelay", "answersInteractions"}))
    return;
  r.text(value, "name", where, out.name);
  r.unsignedValue(value, "discriminator", where, out.discriminator, kMaxDiscriminator);
  r.unsignedValue(value, "passcode", where, out.passcode, kMaxPasscode);
  r.unsignedValue(value, "vendorId", where, out.vendorID);
  r.unsignedValue(value, "productId", where, out.productID);
  r.text(value, "productName", where, out.productName);
  r.text(value, "nodeLabel", where, out.nodeLabel);
  r.boolean(value, "onNetwork", where, out.onNetwork);
  r.boolean(value, "answersInteractions", where, out.answersInteractions);
  if (value.contains("responseDelay"))
    r.seconds(value.at("responseDelay"), where + ".responseDelay", out.responseDelay);

  if (value.contains("transports")) {
    const json& transports = value.at("transports");
    // A listed transports array replaces the defaults entirely, so an empty list leaves the device
    // with no transport.
    out.transports.clear();
    if (!transports.is_array()) r.fail(where + ".transports", "is not a list");
    for (std::size_t i = 0; r.ok() && transports.is_array() && i < transports.size(); ++i) {
      // Comparing a json value to text is false for any non-string, so numbers and objects fall to
      // the failure branch.
      if (transports[i] == "ble") {
        out.transports.push_back(Transport::ble);
      } else if (transports[i] == "onNetwork") {
        out.transports.push_back(Transport::onNetwork);
      } else {
        r.fail(where + ".transports[" + std::to_string(i) + "]", "is not ble or onNetwork");
      }
    }
  }
  if (value.contains("wifi")) {
    const json& wifi = value.at("wifi");
    std::string at = where + ".wifi";
    // wifi is set only when the object passes onlyKeys. An absent ssid or password keeps
    // WiFiNetworkConfig's defaults.
    if (r.onlyKeys(wifi, at, {"ssid", "password"})) {
      WiFiNetworkConfig network;
      r.text(wifi, "ssid", at, network.ssid);
      r.text(wifi, "password", at, network.password);
      out.wifi = network;
    }
  }
  if (value.contains("thread")) {
    const json& thread = value.at("thread");
    std::string at = where + ".thread";
    if (r.onlyKeys(thread, at, {"extendedPanId"})) {
      std::string text;
      r.text(thread, "extendedPanId", at, text);
      auto id = extendedPanID(text);
      if (!id) r.fail(at + ".extendedPanId", "is not 16 hex digits");
      // Tested separately from the failure, so that a bad id never sets thread.
      if (id) out.thread = ThreadNetworkConfig{*id};
    }
  }
  // A device may have at most one network kind. The check comes after both keys are read.
  if (out.wifi && out.thread) r.fail(where, "has both a Wi-Fi and a Thread network");
  if (value.contains("commissioningWindow")) {
    const json& window = value.at("commissioningWindow");
    std::string at = where + ".commissioningWindow";
    if (r.onlyKeys(window, at, {"discriminator", "passcode"})) {
      // The window starts from CommissioningWindow's defaults, not from the device's own
      // discriminator and passcode.
      CommissioningWindow w;
      r.unsignedValue(window, "discriminator", at, w.discriminator, kMaxDiscriminator);
      r.unsignedValue(window, "passcode", at, w.passcode, kMaxPasscode);
      out.commissioningWindow = w;
    }
  }
  if (value.contains("attestation")) {
    const json& attestation = value.at("attestation");
    // Only these two strings are accepted. When the key is absent, the DeviceConfig default stays.
    if (attestation == "trusted") {
      out.attestationTrusted = true;
    } else if (attestation == "untrusted") {
      out.attestationTrusted = false;
    } else {
      r.fail(where + ".attestation", "is not trusted or untrusted");
    }
  }
  if (value.contains("endpoints")) {
    const json& endpoints = value.at("endpoints");
    if (!endpoints.is_array()) r.fail(where + ".endpoints", "is not a list");
    // Endpoints are appended even when readEndpoint failed, but any failure makes parseWorldConfig
    // return an error instead of the config.
    for (std::size_t i = 0; r.ok() && endpoints.is_array() && i < endpoints.size(); ++i) {
      EndpointConfig endpoint;
      readEndpoint(r, endpoints[i], where + ".endpoints[" + std::to_string(i) + "]", endpoint);
      out.endpoints.push_back(std::move(endpoint));
    }
  }
  // Delay values are seconds, with zero allowed. Fault values go through readFault, so each step's
  // fault object gets its own key check.
  readByStep(
      r, value, "delays", where, out.delays,
      [&](const json& v, const std::string& at, dispatch::Seconds& s) { r.seconds(v, at, s); });
  readByStep(r, value, "faults", where, out.faults,
             [&](const json& v, const std::string& at, StepFault& f) { readFault(r, v, at, f); });
}

// Works like managerState but compares the json value directly, so a non-string never matches and
// gives nullopt.
std::optional<accessory::PickerAnswer> pickerAnswer(const json& value) {
  using accessory::PickerAnswer;
  for (auto [text, answer] :
       {std::pair{"pick", PickerAnswer::pick}, std::pair{"dismiss", PickerAnswer::dismiss},
        std::pair{"noAnswer", PickerAnswer::noAnswer}}) {
    if (value == text) return answer;
  }
  return std::nullopt;
}

std::optional<accessory::AccessoryState> accessoryState(const json& value) {
  using accessory::AccessoryState;
  for (auto [text, state] :
       {std::pair{"unauthorized", AccessoryState::unauthorized},
        std::pair{"awaitingAuthorization", AccessoryState::awaitingAuthorization},
        std::pair{"authorized", AccessoryState::authorized}}) {
    if (value == text) return state;
  }
  return std::nullopt;
}

std::optional<accessory::JoinOutcome> joinOutcome(const json& value) {
  if (value == "joined") return accessory::JoinOutcome::joined();
  if (value == "noAnswer") return accessory::JoinOutcome::noAnswer();
  // Any integer, negative included, is kept as a failure code. A fractional number or any other
  // text gives nullopt.
  if (value.is_number_integer()) return accessory::JoinOutcome::failed(value.get<std::int64_t>());
  return std::nullopt;
}

void readHotspot(Reader& r, const json& value, const std::string& where,
                 accessory::HotspotConfig& out) {
  if (!r.onlyKeys(value, where, {"ssid", "user", "join"})) return;
  // A missing ssid is reported, but reading goes on; only the first problem is kept.
  if (!value.contains("ssid")) r.fail(where, "has no ssid");
  r.text(value, "ssid", where, out.ssid);
  if (value.contains("user")) {
    auto answer = pickerAnswer(value.at("user"));
    if (!answer) r.fail(where + ".user", "is not pick, dismiss or noAnswer");
    // A refused answer keeps the current user value.
    out.user = answer.value_or(out.user);
  }
  if (value.contains("join")) {
    const json& join = value.at("join");
    // A single outcome is wrapped as a one-element list, so join: "joined" and join: ["joined"]
    // give the same joins. For a single value, the error place carries no index.
    const json outcomes = join.is_array() ? join : json::array({join});
    if (outcomes.empty()) r.fail(where + ".join", "is an empty list");
    // Listed outcomes replace any defaults rather than adding to them.
    out.joins.clear();
    for (std::size_t i = 0; r.ok() && i < outcomes.size(); ++i) {
      auto outcome = joinOutcome(outcomes[i]);
      if (!outcome) {
        r.fail(where + ".join" + (join.is_array() ? "[" + std::to_string(i) + "]" : ""),
               "is not joined, noAnswer or an error code");
        return;
      }
      out.joins.push_back(*outcome);
    }
  }
}

// Reads currentSsid, then hotspots, then known accessories. Absent keys leave
// AccessoryWorldConfig's defaults.
void readAccessories(Reader& r, const json& value, accessory::AccessoryWorldConfig& out) {
  const std::string where = "accessories";
  if (!r.onlyKeys(value, where, {"hotspots", "known", "currentSsid"})) return;
  if (value.contains("currentSsid")) {
    std::string ssid;
    r.text(value, "currentSsid", where, ssid);
    out.currentSsid = ssid;
  }
  if (value.contains("hotspots")) {
    const json& hotspots = value.at("hotspots");
    if (!hotspots.is_array()) r.fail(where + ".hotspots", "is not a list");
    for (std::size_t i = 0; r.ok() && hotspots.is_array() && i < hotspots.size(); ++i) {
      accessory::HotspotConfig hotspot;
      readHotspot(r, hotspots[i], where + ".hotspots[" + std::to_string(i) + "]", hotspot);
      out.hotspots.push_back(std::move(hotspot));
    }
  }
  if (value.contains("known")) {
    const json& known = value.at("known");
    if (!known.is_array()) r.fail(where + ".known", "is not a list");
    for (std::size_t i = 0; r.ok() && known.is_array() && i < known.size(); ++i) {
      const std::string at = where + ".known[" + std::to_string(i) + "]";
      // A known accessory with an unknown key stops reading the whole accessories object.
      if (!r.onlyKeys(known[i], at, {"displayName", "ssid", "state"})) return;
      accessory::Accessory accessory;
      r.text(known[i], "displayName", at, accessory.displayName);
      if (known[i].contains("ssid")) {
        std::string ssid;
        r.text(known[i], "ssid", at, ssid);
        accessory.ssid = ssid;
      }
      if (known[i].contains("state")) {
        auto state = accessoryState(known[i].at("state"));
        if (!state)
          r.fail(at + ".state", "is not unauthorized, awaitingAuthorization or authorized");
        accessory.state = state.value_or(accessory.state);
      }
      out.accessories.push_back(std::move(accessory));
    }
  }
}

}  // namespace

// Parses with exceptions turned off, so malformed text gives a discarded value rather than
// throwing.
std::expected<WorldConfig, Error> parseWorldConfig(std::string_view text) {
  Reader r;
  json root = json::parse(text, nullptr, false);
  if (root.is_discarded()) {
    r.fail("the file", "is not JSON");
    return std::unexpected(r.error());
  }
  WorldConfig config;
  // The file also configures the other stand-ins' parts of the world (networks): only the keys
  // of the stand-ins made with this world are read at the top level, and the others are theirs
  // to check.
  if (!root.is_object()) r.fail("the file", "is not an object");
  // Top-level keys are read in the order localNetworkAccess, bluetooth, accessories, devices, and
  // that is the order in which their first problem is kept.
  if (r.ok()) {
    r.boolean(root, "localNetworkAccess", "the file", config.localNetworkAccess);
    if (root.contains("bluetooth")) {
      const json& state = root.at("bluetooth");
      // A non-string value is treated like an unknown name.
      auto parsed = state.is_string() ? managerState(state.get<std::string>()) : std::nullopt;
      if (!parsed) r.fail("bluetooth", "is not a Bluetooth state");
      config.bluetooth = parsed;
    }
    if (root.contains("accessories")) {
      accessory::AccessoryWorldConfig accessories;
      readAccessories(r, root.at("accessories"), accessories);
      config.accessories = std::move(accessories);
    }
    if (root.contains("devices")) {
      const json& devices = root.at("devices");
      if (!devices.is_array()) r.fail("devices", "is not a list");
      for (std::size_t i = 0; r.ok() && devices.is_array() && i < devices.size(); ++i) {
        DeviceConfig device;
        // Names default to the 1-based position, so the third entry without a name is called
        // device 3.
        device.name = "device " + std::to_string(i + 1);
        readDevice(r, devices[i], "devices[" + std::to_string(i) + "]", device);
        config.devices.push_back(std::move(device));
      }
    }
  }
  // Any problem discards the partial config.
  if (!r.ok()) return std::unexpected(r.error());
  return config;
}

std::expected<WorldConfig, Error> readWorldConfig(const std::filesystem::path& path) {
  // Opened in binary mode so that the text reaches the parser unchanged.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  if (file) text << file.rdbuf();
  // A file that cannot be opened gives this error. Readable text, valid or not, goes on to
  // parseWorldConfig.
  if (!file) {
    return std::unexpected(
        Error::withDescription(kSimulationErrorDomain, SimulationErrorCode::kInvalidWorldFile,
                               "Invalid simulated world: " + path.string() + " cannot be read"));
  }
  return parseWorldConfig(text.str());
}

// Two Bluetooth-only devices: the light has a Wi-Fi network and the sensor a Thread one. Their
// discriminators 3840 and 3841 are 0xF00 and 0xF01. They differ in full, but both have upper four
// bits 0xF, so a search by short discriminator finds both.
WorldConfig demoWorldConfig() {
  DeviceConfig light;
  light.name = "Corvana Demo Light";
  light.discriminator = 3840;
  light.passcode = 20202021;
  light.vendorID = 0xFFF1;
  light.productID = 0x8001;
  light.productName = "Corvana Demo Light";
  // Extended color light, with Identify, Groups, On/Off, Level Control and Color Control.
  light.endpoints = {EndpointConfig{1, {{0x010D, 1}}, {0x0003, 0x0004, 0x0006, 0x0008, 0x0300}}};
  light.transports = {Transport::ble};
  light.wifi = WiFiNetworkConfig{"CorvanaHome", "corvana-demo"};

  DeviceConfig sensor;
  sensor.name = "Corvana Demo Sensor";
  sensor.discriminator = 3841;
  sensor.passcode = 20202022;
  sensor.vendorID = 0xFFF1;
  sensor.productID = 0x8002;
  sensor.productName = "Corvana Demo Sensor";
  // Temperature sensor, with Identify and Temperature Measurement.
  sensor.endpoints = {EndpointConfig{1, {{0x0302, 1}}, {0x0003, 0x0402}}};
  sensor.transports = {Transport::ble};
  sensor.thread = ThreadNetworkConfig{{0xDE, 0xAD, 0x00, 0xBE, 0xEF, 0x00, 0xCA, 0xFE}};

  WorldConfig config;
  config.devices = {std::move(light), std::move(sensor)};
  return config;
}

}  // namespace platform::matter::sim
