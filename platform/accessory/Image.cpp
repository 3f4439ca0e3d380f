/*
 * Makes images from the app's resource files or from a built-in set of system symbol drawings;
 * both return nothing when the name is not found.
 */
#include "platform/accessory/Image.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Locations.h"

namespace platform::accessory {
namespace {

// The system's drawing of a router with its signal, filled.
constexpr std::string_view kWifiRouterFill =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\">"
    "<rect x=\"3\" y=\"14\" width=\"18\" height=\"6\" rx=\"2\"/>"
    "<path d=\"M12 12a1 1 0 0 1-1-1V6a1 1 0 0 1 2 0v5a1 1 0 0 1-1 1z\"/>"
    "<path d=\"M8 5a6 6 0 0 1 8 0\" fill=\"none\" stroke=\"#000\" stroke-width=\"1.5\"/>"
    "</svg>";

}  // namespace

std::optional<Image> Image::named(std::string_view name) {
  auto path = foundation::pathForResource(name, "");
  if (!path) return std::nullopt;
  auto data = foundation::readFile(*path);
  // A missing, unreadable or empty resource file gives no image, so an asset image never has empty
  // bytes.
  if (!data || data->empty()) return std::nullopt;
  return Image(Source::kAsset, std::string(name), std::move(*data));
}

std::optional<Image> Image::systemNamed(std::string_view name) {
  // This is the only symbol known here; any other name gives nothing.
  if (name != "wifi.router.fill") return std::nullopt;
  return Image(Source::kSymbol, std::string(name),
               std::vector<std::uint8_t>(kWifiRouterFill.begin(), kWifiRouterFill.end()));
}

}  // namespace platform::accessory
