#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::accessory {

// A picture shown to the user: one of the app's image assets, a system symbol, or an empty
// image. A plain value; only the picker looks at it.
//
//   auto image = Image::named("HubAccessory");  // the app's resource "HubAccessory"
//   if (!image) image = Image::systemNamed("wifi.router.fill");
//   Image shown = image.value_or(Image());      // empty
class Image {
 public:
  enum class Source { kEmpty, kAsset, kSymbol };

  // An empty image.
  Image() = default;

  // Returns the app's image asset `name`: the resource file of that name (no extension) in the
  // app's resources directory, when it is there, can be read and is not empty.
  static std::optional<Image> named(std::string_view name);

  // Returns the system symbol `name`, when the system has it. The system's symbols are a small
  // set of drawings of its own; "wifi.router.fill" is one of them.
  static std::optional<Image> systemNamed(std::string_view name);

  Source source() const { return source_; }
  // The asset or symbol name; empty for an empty image.
  const std::string& name() const { return name_; }
  // The picture's bytes (an asset's file contents, a symbol's drawing); empty for an empty image.
  const std::vector<std::uint8_t>& data() const { return data_; }

  bool operator==(const Image&) const = default;

 private:
  Image(Source source, std::string name, std::vector<std::uint8_t> data)
      : source_(source), name_(std::move(name)), data_(std::move(data)) {}

  Source source_ = Source::kEmpty;
  std::string name_;
  std::vector<std::uint8_t> data_;
};

}  // namespace platform::accessory
