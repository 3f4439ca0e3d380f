// The extension host process: loads a device-setup extension library and serves the add-device
// screens' requests (internal/Wire.h) on its standard input and output, one line each, until its
// input ends. The extension is reached only through its request-handler interface; it shares
// nothing with the app but the App Group.
//
//   corvana-matter-extension-host /path/to/libTessarin.so
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/dispatch/Executor.h"
#include "platform/dispatch/Queue.h"
#include "platform/mattersupport/MatterAddDeviceExtensionRequestHandler.h"
#include "platform/mattersupport/MatterSupportErrors.h"
#include "platform/mattersupport/internal/Wire.h"

namespace {

using namespace platform::mattersupport;
using internal::json;

// Kept for the life of the process: operations may still run on other threads when it exits.
MatterAddDeviceExtensionRequestHandler* handler = nullptr;

void reply(json message) {
  static std::mutex mutex;
  std::string line = message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void answer(std::int64_t id, std::expected<json, platform::Error> result) {
  if (result) {
    reply({{"id", id}, {"result", *result}});
  } else {
    reply({{"id", id}, {"error", internal::toJson(result.error())}});
  }
}

MatterAddDeviceExtensionRequestHandler::Done done(std::int64_t id) {
  return [id](std::optional<platform::Error> error) {
    if (error) return answer(id, std::unexpected(std::move(*error)));
    answer(id, json());
  };
}

template <typename T>
MatterAddDeviceExtensionRequestHandler::Answer<T> answering(std::int64_t id) {
  return [id](std::expected<T, platform::Error> result) {
    if (!result) return answer(id, std::unexpected(std::move(result).error()));
    if constexpr (std::is_same_v<T, std::vector<MatterAddDeviceRequest::Room>>) {
      json rooms = json::array();
      for (const auto& room : *result) rooms.push_back(internal::toJson(std::optional(room)));
      answer(id, rooms);
    } else {
      answer(id, internal::toJson(*result));
    }
  };
}

void serve(const json& request) {
  const std::int64_t id = request.value("id", std::int64_t{0});
  const std::string operation = request.value("operation", std::string());
  const json none;
  auto field = [&](const char* key) -> const json& {
    return request.contains(key) ? request.at(key) : none;
  };
  if (operation == "validateDeviceCredential") {
    handler->validateDeviceCredential(internal::deviceCredentialFromJson(field("credential")),
                                      done(id));
  } else if (operation == "selectWiFiNetwork") {
    std::vector<WiFiScanResult> scan;
    for (const json& r : field("scanResults")) scan.push_back(internal::wifiScanResultFromJson(r));
    handler->selectWiFiNetwork(std::move(scan), answering<WiFiNetworkAssociation>(id));
  } else if (operation == "selectThreadNetwork") {
    std::vector<ThreadScanResult> scan;
    for (const json& r : field("scanResults"))
      scan.push_back(internal::threadScanResultFromJson(r));
    handler->selectThreadNetwork(std::move(scan), answering<ThreadNetworkAssociation>(id));
  } else if (operation == "rooms") {
    handler->rooms(internal::homeFromJson(field("home")),
                   answering<std::vector<MatterAddDeviceRequest::Room>>(id));
  } else if (operation == "configureDevice") {
    handler->configureDevice(request.value("name", std::string()),
                             internal::roomFromJson(field("room")), done(id));
  } else if (operation == "commissionDevice") {
    auto commissioningID =
        platform::foundation::UUID::parse(request.value("commissioningID", std::string()));
    if (!commissioningID) commissioningID = platform::foundation::UUID::random();
    handler->commissionDevice(internal::homeFromJson(field("home")),
                              request.value("onboardingPayload", std::string()), *commissioningID,
                              done(id));
  } else {
    answer(id, std::unexpected(platform::Error::withDescription(
                   kMatterSupportErrorDomain, kExtensionFailed, "Unknown operation " + operation)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " EXTENSION_LIBRARY\n";
    return 2;
  }
  void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  auto make =
      library ? reinterpret_cast<MakeRequestHandler>(::dlsym(library, kMakeRequestHandlerSymbol))
              : nullptr;
  if (make == nullptr) {
    std::cerr << "extension host: cannot load " << argv[1] << ": " << ::dlerror() << "\n";
    return 1;
  }
  handler = make();

  // Requests are read here and served on the global queue, as the system runs each operation as
  // a task of its own; the main loop serves whatever the extension puts on the main queue.
  std::thread reader([] {
    std::string line;
    while (std::getline(std::cin, line)) {
      json request = json::parse(line, nullptr, false);
      if (!request.is_object()) continue;
      platform::dispatch::Queue::global().async([request = std::move(request)] { serve(request); });
    }
    platform::dispatch::Executor::current().stopMainLoop(0);
  });
  int status = platform::dispatch::Executor::current().runMainLoop();
  reader.join();
  std::fflush(stdout);
  // Operations may still be running; the process ends without waiting for them or unloading the
  // extension under them.
  ::_exit(status);
}
