#pragma once

#include <expected>
#include <string>

namespace platform::foundation {

// A shared library loaded when a layer first needs it rather than when the program starts, for
// libraries (and the many they pull in) that most runs never use: loading them at start would
// compete with the app's own start.
//
//   auto library = SharedLibrary::load("libcurl.so.4");
//   if (!library) return fail(library.error());
//   auto* init = library->symbol<decltype(&curl_easy_init)>("curl_easy_init");
//
// Thread-safe. A library once loaded stays loaded for the life of the process.
class SharedLibrary {
 public:
  // Returns `soname`, loaded on the first call and kept, or the loader's reason it cannot be
  // loaded (the library or one it needs is missing, or lacks a function asked for later).
  [[nodiscard]] static std::expected<SharedLibrary, std::string> load(const std::string& soname);

  // Returns the function or object `name` of the library as `Pointer`, or nullptr when it has
  // none.
  template <typename Pointer>
  Pointer symbol(const char* name) const {
    return reinterpret_cast<Pointer>(address(name));
  }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* address(const char* name) const;

  void* handle_;  // never closed
};

}  // namespace platform::foundation
