#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace corvana {

// The hub credentials: what the hub issues the phone to join its Matter fabric as a controller.
// They come as a JavaScript object, or as the file "pi_credentials.json" in the controller
// storage directory. Every field is optional: a reader fills what it finds and each consumer
// decides what it requires. A plain value.
//
// The file holds the identity protection key: nothing here logs its contents, only its size, its
// key names and which fields are present.
struct PICredentials {
  static constexpr const char* kFileName = "pi_credentials.json";

  std::optional<std::string> fabric_id;              // hex text, with or without "0x"/"0X"
  std::optional<std::string> controller_noc;         // base64 of the controller's operational cert
  std::optional<std::string> rcac;                   // base64 of the fabric's root certificate
  std::optional<std::string> ipk;                    // base64 of the identity protection key
  std::optional<std::int64_t> controller_node_id;    // the hub's own node identifier
  std::optional<std::int64_t> commissioner_node_id;  // this phone's node identifier
  std::optional<std::string> controller_icac;  // base64 of the device-signer intermediate cert

  // Reads a JavaScript credentials object. For "fabric_id", "controller_noc",
  // "controller_node_id", "commissioner_node_id" and "controller_icac" the camelCase key
  // ("fabricId", "controllerNoc", ...) is read when the snake_case value gives nothing (absent,
  // null, or a value of the wrong kind). A value that is not an object gives an empty record.
  static PICredentials fromJavaScriptObject(const nlohmann::json& object);

  // Reads an object with the snake_case keys only, as the credentials file holds them.
  static PICredentials fromSnakeCaseObject(const nlohmann::json& object);

  // Reads storagePath/"pi_credentials.json". Never fails otherwise: a missing or unreadable file,
  // text that is not JSON and a top level that is not an object each give nothing, with a log
  // line. A file that lacks fields still gives a record.
  static std::optional<PICredentials> loadPICredentialsIfAvailable(
      const std::filesystem::path& storagePath);
};

}  // namespace corvana
