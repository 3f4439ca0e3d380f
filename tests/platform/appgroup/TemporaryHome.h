#pragma once

#include <string>

namespace corvana::testing {

// A fresh, private CORVANA_HOME for one test: a new temporary folder, set in the environment
// (where child processes started later inherit it) while the object lives, then removed with its
// contents and the previous value restored.
class TemporaryHome {
 public:
  // `minimumLength` pads the folder's path to at least that many bytes, for code that must cope
  // with long paths.
  explicit TemporaryHome(std::size_t minimumLength = 0);
  ~TemporaryHome();
  TemporaryHome(const TemporaryHome&) = delete;
  TemporaryHome& operator=(const TemporaryHome&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string root_;  // what to remove: the temporary folder itself
  bool hadPrevious_ = false;
  std::string previous_;
};

}  // namespace corvana::testing
