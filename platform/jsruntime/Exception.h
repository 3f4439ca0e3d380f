#pragma once

#include <string>

namespace platform::jsruntime {

// The error a native function rejects its promise with: a name, a description and a code.
//
// JavaScript receives an Error whose `code` is code() and whose `message` is reason(). By
// default the reason is the description; a subclass may override it to control the message
// exactly. A value type: copy it freely, from any thread.
class Exception {
 public:
  Exception(std::string name, std::string description, std::string code);
  virtual ~Exception() = default;
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;

  const std::string& name() const { return name_; }
  const std::string& description() const { return description_; }
  const std::string& code() const { return code_; }

  // Returns the text that becomes the JavaScript error's message.
  virtual std::string reason() const;

 private:
  std::string name_;
  std::string description_;
  std::string code_;
};

}  // namespace platform::jsruntime
