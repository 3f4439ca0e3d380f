// The hub credentials file ("pi_credentials.json"), and the JSON value readers the credentials
// and every JavaScript argument go through. A credentials object that reads is written back as
// the app writes the file, and must read back the same fields.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "controller/PICredentials.h"
#include "fuzz/FuzzCheck.h"
#include "platform/log/Sink.h"
#include "shared/JsonValues.h"

namespace {

using corvana::PICredentials;
using corvana::fuzz::check;
using nlohmann::json;

// The loader logs every field it finds; a run of millions of inputs keeps the log quiet.
class DroppingSink final : public platform::log::Sink {
 public:
  void write(const platform::log::Entry&) override {}
  void console(std::string_view) override {}
};

// A storage directory of this process, removed when it exits normally.
struct StorageDirectory {
  StorageDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-credentials-XXXXXX");
    path = ::mkdtemp(pattern.data());
    platform::log::installSink(&sink);
  }
  ~StorageDirectory() {
    platform::log::installSink(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
  DroppingSink sink;
};

bool sameFields(const PICredentials& a, const PICredentials& b) {
  return a.fabric_id == b.fabric_id && a.controller_noc == b.controller_noc && a.rcac == b.rcac &&
         a.ipk == b.ipk && a.controller_node_id == b.controller_node_id &&
         a.commissioner_node_id == b.commissioner_node_id && a.controller_icac == b.controller_icac;
}

// What each reader gives must be what it promises of the value's kind.
void checkValueReaders(const json& value) {
  const std::optional<std::string> text = corvana::jsonString(&value);
  check(text.has_value() == value.is_string(), "jsonString reads strings only");

  const std::optional<std::int64_t> integer = corvana::jsonInt(&value);
  if (value.is_number_integer()) {
    const bool small = value.is_number_unsigned()
                           ? value.get<std::uint64_t>() < (std::uint64_t{1} << 53)
                           : (value.get<std::int64_t>() < (std::int64_t{1} << 53) &&
                              value.get<std::int64_t>() > -(std::int64_t{1} << 53));
    check(integer.has_value() == small, "jsonInt reads integers below 2^53");
    if (small) check(*integer == value.get<std::int64_t>(), "jsonInt keeps the integer");
  }
  if (integer && value.is_string()) {
    const json canonical = std::to_string(*integer);
    check(corvana::jsonInt(&canonical) == integer, "an integer read from text reads back");
  }
  if (text) {
    if (auto unsignedValue = corvana::parseDecimalUInt64(*text)) {
      check(corvana::parseDecimalUInt64(std::to_string(*unsignedValue)) == unsignedValue,
            "a decimal identifier reads back");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static StorageDirectory storage;
  {
    // A new file each time: truncating one that has data makes ext4 flush it on close, which
    // would make each run wait for the disk.
    const std::filesystem::path path = storage.path / PICredentials::kFileName;
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const std::optional<PICredentials> loaded =
      PICredentials::loadPICredentialsIfAvailable(storage.path);

  const json value = json::parse(data, data + size, nullptr, false);
  check(loaded.has_value() == (!value.is_discarded() && value.is_object()),
        "the file gives credentials exactly when it holds a JSON object");
  if (value.is_discarded()) return 0;

  checkValueReaders(value);
  if (value.is_object() || value.is_array()) {
    for (const json& member : value) checkValueReaders(member);
  }
  // Any value reads as JavaScript credentials; only an object gives fields.
  (void)PICredentials::fromJavaScriptObject(value);
  if (!loaded) return 0;
  check(sameFields(*loaded, PICredentials::fromSnakeCaseObject(value)),
        "the file reads as its object");

  // The app writes the file as two-space indented JSON, keys sorted; it must read back the same.
  const std::string written = value.dump(2, ' ', false, json::error_handler_t::replace);
  const json again = json::parse(written, nullptr, false);
  check(!again.is_discarded() && again == value, "the written file reads back the same JSON");
  check(sameFields(PICredentials::fromSnakeCaseObject(again), *loaded),
        "the written file reads back the same credentials");
  return 0;
}
