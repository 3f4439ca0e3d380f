#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/mattersupport/MatterAddDeviceExtensionRequestHandler.h"

// What the add-device screens and the extension host process say to each other over the host's
// standard input and output: one JSON object a line.
//
//   screens -> host: {"id": 3, "operation": "rooms", "home": {"displayName": "Corvana Hub"}}
//   host -> screens: {"id": 3, "result": [{"displayName": "Devices"}]}
//                    {"id": 3, "error": {"domain": "...", "code": 1, "description": "...",
//                                        "errorCode": "...", "underlying": {...}}}
//
// The operations and their fields: "validateDeviceCredential" (credential), "selectWiFiNetwork"
// and "selectThreadNetwork" (scanResults), "rooms" (home), "configureDevice" (name, room),
// "commissionDevice" (home, onboardingPayload, commissioningID). Bytes travel as lists of numbers.
namespace platform::mattersupport::internal {

using nlohmann::json;

json toJson(const Error& error);
Error errorFromJson(const json& value);

json toJson(const DeviceCredential& credential);
DeviceCredential deviceCredentialFromJson(const json& value);
json toJson(const WiFiScanResult& result);
WiFiScanResult wifiScanResultFromJson(const json& value);
json toJson(const ThreadScanResult& result);
ThreadScanResult threadScanResultFromJson(const json& value);
json toJson(const WiFiNetworkAssociation& association);
WiFiNetworkAssociation wifiAssociationFromJson(const json& value);
json toJson(const ThreadNetworkAssociation& association);
ThreadNetworkAssociation threadAssociationFromJson(const json& value);
json toJson(const std::optional<MatterAddDeviceRequest::Home>& home);
std::optional<MatterAddDeviceRequest::Home> homeFromJson(const json& value);
json toJson(const std::optional<MatterAddDeviceRequest::Room>& room);
std::optional<MatterAddDeviceRequest::Room> roomFromJson(const json& value);

// Scan results as the world file writes them (SetupScreensWorld.h); the error names what is wrong.
std::expected<WiFiScanResult, std::string> wifiScanResultFromWorld(const json& value);
std::expected<ThreadScanResult, std::string> threadScanResultFromWorld(const json& value);

}  // namespace platform::mattersupport::internal
