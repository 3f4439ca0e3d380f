/*
 * Keeps a request's header fields to one entry per case-insensitive name, and checks that the
 * method, the header names and the header values cannot change how the request is framed on the
 * wire; Session::makeTask runs validate before it makes a task.
 */
#include "platform/url/Request.h"

#include <algorithm>
#include <string_view>

#include "platform/url/Errors.h"

namespace platform::url {
namespace {

bool sameName(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // ASCII-only lowercasing: adding 32 maps 'A'..'Z' onto 'a'..'z', and every other byte compares
    // as it is; ranges::equal also makes names of different lengths unequal.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

// RFC 9110, section 5.6.2: token = 1*tchar.
bool isToken(std::string_view text) {
  // An empty method or header name is not a token and is refused.
  if (text.empty()) return false;
  return std::ranges::all_of(text, [](char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

bool isSafeValue(std::string_view text) {
  // The explicit length 3 puts the NUL in the set; built from the literal alone, the view would
  // end before the NUL.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

void Request::setValue(std::string value, const std::string& field) {
  for (auto& [name, existing] : headerFields) {
    // A later setValue for "content-type" overwrites an existing "Content-Type" in place, so the
    // field keeps its first spelling and its position.
    if (sameName(name, field)) {
      existing = std::move(value);
      return;
    }
  }
  headerFields.emplace_back(field, std::move(value));
}

std::expected<void, Error> Request::validate() const {
  if (!isToken(httpMethod)) {
    return std::unexpected(Error::withDescription(kRequestErrorDomain, kInvalidRequestField,
                                                  "The HTTP method is not a token"));
  }
  for (const auto& [name, value] : headerFields) {
    // Stops at the first bad field; one fixed text covers both a bad name and a bad value, so no
    // value ever reaches the error.
    if (!isToken(name) || !isSafeValue(value)) {
      return std::unexpected(Error::withDescription(
          kRequestErrorDomain, kInvalidRequestField,
          "A header field name is not a token, or its value holds CR, LF or NUL"));
    }
  }
  return {};
}

}  // namespace platform::url
