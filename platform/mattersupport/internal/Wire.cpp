/*
 * Converts the add-device types to and from the JSON that the screens and the host exchange, and
 * reads scan results in the world file's form. Each toJson writes every field. The wire readers
 * are lenient: an absent or mistyped field becomes empty bytes, empty text, zero or a fixed
 * default rather than a failure, so any message still yields a value. Errors carry their
 * underlying chain, cut at the same depth when written and when read. The world readers are
 * strict: any unknown key or out-of-range value fails with a message naming that key.
 */
#include "platform/mattersupport/internal/Wire.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace platform::mattersupport::internal {
namespace {

// Deeper nesting is cut: an error's chain is for people and classifiers, not for recursion.
constexpr int kMaxUnderlyingDepth = 8;

// Bytes become a JSON array of numbers, one per byte; for example, {0x0a, 0xff} gives [10, 255].
json bytes(const std::vector<std::uint8_t>& value) { return json(value); }

// Keeps only the array entries that are unsigned integers up to 255 and drops the rest without
// error, so [1, 300, "x", 2] gives {1, 2}. A missing key, a value that is not an array, or input
// that is not an object gives an empty vector.
std::vector<std::uint8_t> bytesFrom(const json& object, const char* key) {
  std::vector<std::uint8_t> out;
  if (!object.is_object() || !object.contains(key) || !object.at(key).is_array()) return out;
  for (const json& b : object.at(key)) {
    if (b.is_number_unsigned() && b.get<std::uint64_t>() <= 0xFF)
      out.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
  }
  return out;
}

std::string textFrom(const json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object.at(key).is_string()) return "";
  return object.at(key).get<std::string>();
}

// Absent, non-integer (1.5 included) or non-object input gives 0, so a missing code or band reads
// as zero.
template <typename T>
T numberFrom(const json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object.at(key).is_number_integer()) return 0;
  return object.at(key).get<T>();
}

// A numeric errorCode in userInfo is written after errorCode(), so it replaces that value when
// both exist. The chain follows underlying while depth is below 8: the top error at depth 0 plus
// eight nested ones, nine errors in all, and any deeper cause is dropped.
json errorToJson(const Error& error, int depth) {
  json value = {{"domain", error.domain()},
                {"code", error.code()},
                {"description", error.localizedDescription()}};
  if (auto code = error.errorCode()) value["errorCode"] = *code;
  // Numeric "errorCode"s are what Matter errors carry; keep them too.
  auto it = error.userInfo().find(Error::kErrorCodeKey);
  if (it != error.userInfo().end()) {
    if (const auto* number = std::get_if<std::int64_t>(&it->second)) value["errorCode"] = *number;
  }
  if (const Error* underlying = error.underlying(); underlying && depth < kMaxUnderlyingDepth)
    value["underlying"] = errorToJson(*underlying, depth + 1);
  return value;
}

// A string or integer errorCode goes into userInfo under kErrorCodeKey, and any other type is
// ignored. A missing domain, code or description becomes empty text or 0. The chain is cut at the
// same depth as in errorToJson, so a chain written there reads back whole.
Error errorFromJsonAt(const json& value, int depth) {
  ErrorInfo info;
  if (value.is_object() && value.contains("errorCode")) {
    const json& code = value.at("errorCode");
    if (code.is_string()) info[Error::kErrorCodeKey] = code.get<std::string>();
    if (code.is_number_integer()) info[Error::kErrorCodeKey] = code.get<std::int64_t>();
  }
  if (value.is_object() && value.contains("underlying") && depth < kMaxUnderlyingDepth)
    info[Error::kUnderlyingErrorKey] = nested(errorFromJsonAt(value.at("underlying"), depth + 1));
  return Error::withDescription(textFrom(value, "domain"), numberFrom<std::int64_t>(value, "code"),
                                textFrom(value, "description"), std::move(info));
}

// Parses pairs of hex digits in either case into bytes, so "0aFF" gives {0x0a, 0xff}. An odd
// length or any non-hex character gives none, and empty text gives an empty vector.
std::optional<std::vector<std::uint8_t>> hexBytes(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    auto digit = [](char c) {
      return c >= '0' && c <= '9'   ? c - '0'
             : c >= 'a' && c <= 'f' ? c - 'a' + 10
             : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                    : -1;
    };
    int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return out;
}

}  // namespace

json toJson(const Error& error) { return errorToJson(error, 0); }
Error errorFromJson(const json& value) { return errorFromJsonAt(value, 0); }

json toJson(const DeviceCredential& credential) {
  return {{"certificationDeclaration", bytes(credential.certificationDeclaration)},
          {"deviceAttestationCertificate", bytes(credential.deviceAttestationCertificate)},
          {"productAttestationIntermediateCertificate",
           bytes(credential.productAttestationIntermediateCertificate)}};
}

DeviceCredential deviceCredentialFromJson(const json& value) {
  return {bytesFrom(value, "certificationDeclaration"),
          bytesFrom(value, "deviceAttestationCertificate"),
          bytesFrom(value, "productAttestationIntermediateCertificate")};
}

json toJson(const WiFiScanResult& result) {
  return {{"ssid", bytes(result.ssid)}, {"band", result.band}, {"rssi", result.rssi}};
}

WiFiScanResult wifiScanResultFromJson(const json& value) {
  return {bytesFrom(value, "ssid"), numberFrom<std::uint8_t>(value, "band"),
          numberFrom<std::int32_t>(value, "rssi")};
}

json toJson(const ThreadScanResult& result) {
  return {{"networkName", result.networkName},
          {"extendedPANID", result.extendedPANID},
          {"extendedAddress", bytes(result.extendedAddress)}};
}

ThreadScanResult threadScanResultFromJson(const json& value) {
  return {textFrom(value, "networkName"), numberFrom<std::uint64_t>(value, "extendedPANID"),
          bytesFrom(value, "extendedAddress")};
}

json toJson(const WiFiNetworkAssociation& association) {
  return {{"defaultSystemNetwork", association.defaultSystemNetwork},
          {"ssid", bytes(association.ssid)},
          {"credentials", bytes(association.credentials)}};
}

WiFiNetworkAssociation wifiAssociationFromJson(const json& value) {
  // An absent key or non-object input means the default system network. Any present value other
  // than JSON true, the string "true" included, means false.
  bool system = !value.is_object() || !value.contains("defaultSystemNetwork") ||
                value.at("defaultSystemNetwork") == true;
  return {system, bytesFrom(value, "ssid"), bytesFrom(value, "credentials")};
}

json toJson(const ThreadNetworkAssociation& association) {
  return {{"defaultSystemNetwork", association.defaultSystemNetwork},
          {"extendedPANID", association.extendedPANID}};
}

ThreadNetworkAssociation threadAssociationFromJson(const json& value) {
  bool system = !value.is_object() || !value.contains("defaultSystemNetwork") ||
                value.at("defaultSystemNetwork") == true;
  return {system, numberFrom<std::uint64_t>(value, "extendedPANID")};
}

json toJson(const std::optional<MatterAddDeviceRequest::Home>& home) {
  // No home is written as JSON null, and homeFromJson reads any non-object, null included, back as
  // none.
  return home ? json{{"displayName", home->displayName}} : json();
}

std::optional<MatterAddDeviceRequest::Home> homeFromJson(const json& value) {
  if (!value.is_object()) return std::nullopt;
  return MatterAddDeviceRequest::Home{textFrom(value, "displayName")};
}

json toJson(const std::optional<MatterAddDeviceRequest::Room>& room) {
  return room ? json{{"displayName", room->displayName}} : json();
}

std::optional<MatterAddDeviceRequest::Room> roomFromJson(const json& value) {
  if (!value.is_object()) return std::nullopt;
  return MatterAddDeviceRequest::Room{textFrom(value, "displayName")};
}

// Each key must be known and valid, or the whole result fails and the message names that key. The
// ssid is text taken as its raw bytes, band must fit in a byte, and rssi must lie in -128..0. A
// key absent from the object leaves that field as default-constructed.
std::expected<WiFiScanResult, std::string> wifiScanResultFromWorld(const json& value) {
  if (!value.is_object()) return std::unexpected("is not an object");
  WiFiScanResult result;
  for (const auto& [key, field] : value.items()) {
    if (key == "ssid" && field.is_string()) {
      std::string ssid = field.get<std::string>();
      result.ssid.assign(ssid.begin(), ssid.end());
    } else if (key == "band" && field.is_number_unsigned() && field.get<std::uint64_t>() <= 0xFF) {
      result.band = static_cast<std::uint8_t>(field.get<std::uint64_t>());
    } else if (key == "rssi" && field.is_number_integer() && field.get<std::int64_t>() >= -128 &&
               field.get<std::int64_t>() <= 0) {
      result.rssi = static_cast<std::int32_t>(field.get<std::int64_t>());
    } else {
      return std::unexpected("has a wrong or unknown " + key);
    }
  }
  return result;
}

// The extendedPanId and extendedAddress values are 16 hex digits each (8 bytes). The PAN ID folds
// big-endian, so "00000000000001ff" gives 0x1ff. The world key is spelled extendedPanId, while the
// wire key is extendedPANID.
std::expected<ThreadScanResult, std::string> threadScanResultFromWorld(const json& value) {
  if (!value.is_object()) return std::unexpected("is not an object");
  ThreadScanResult result;
  for (const auto& [key, field] : value.items()) {
    // Every string field is decoded up front so that both hex branches share one check. A field
    // that is not a string gives none and falls through to the error.
    auto hex = field.is_string() ? hexBytes(field.get<std::string>()) : std::nullopt;
    if (key == "networkName" && field.is_string()) {
      result.networkName = field.get<std::string>();
    } else if (key == "extendedPanId" && hex && hex->size() == 8) {
      for (std::uint8_t b : *hex) result.extendedPANID = result.extendedPANID << 8 | b;
    } else if (key == "extendedAddress" && hex && hex->size() == 8) {
      result.extendedAddress = *hex;
    } else {
      return std::unexpected("has a wrong or unknown " + key);
    }
  }
  return result;
}

}  // namespace platform::mattersupport::internal
