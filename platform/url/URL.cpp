#include "platform/url/URL.h"

#include <memory>
#include <string>

#include "platform/url/internal/Curl.h"

namespace platform::url {
namespace {

struct UrlFree {
  void operator()(CURLU* url) const { internal::curl().curl_url_cleanup(url); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (internal::curl().curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr)
    return std::nullopt;
  std::string value(text);
  internal::curl().curl_free(text);
  return value;
}

// The host of `text` before any parser has read it: what follows "scheme://" up to the path,
// query or fragment, without user information and port.
std::optional<std::string> hostAsWritten(std::string_view text) {
  const auto schemeEnd = text.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  std::string_view authority = text.substr(schemeEnd + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(authority.substr(0, close + 1));
  }
  return std::string(authority.substr(0, authority.find(':')));
}

}  // namespace

std::optional<URL> URL::create(std::string_view text) {
  // The parser takes a C string: an embedded NUL would cut the text it checks short.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // Without libcurl no text is taken for a URL.
  if (!internal::loadCurl()) return std::nullopt;
  std::unique_ptr<CURLU, UrlFree> parsed(internal::curl().curl_url());
  if (!parsed) return std::nullopt;
  const std::string copy(text);
  if (internal::curl().curl_url_set(parsed.get(), CURLUPART_URL, copy.c_str(),
                                    CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  auto absolute = part(parsed.get(), CURLUPART_URL);
  auto scheme = part(parsed.get(), CURLUPART_SCHEME);
  if (!absolute || !scheme) return std::nullopt;
  URL url;
  url.absolute_ = std::move(*absolute);
  url.scheme_ = std::move(*scheme);
  url.host_ = part(parsed.get(), CURLUPART_HOST);
  if (url.host_ && url.host_->empty()) url.host_.reset();
  url.writtenHost_ = hostAsWritten(text);
  return url;
}

}  // namespace platform::url
