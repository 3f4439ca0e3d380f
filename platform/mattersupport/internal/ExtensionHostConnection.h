#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "platform/mattersupport/internal/Wire.h"

namespace platform::mattersupport::internal {

// The screens' end of an extension host process: starts it on a socket pair that serves as its
// standard input and output, sends it one request at a time (Wire.h) and hands each reply to the
// queue given at start.
//
// Owned by one run of the screens, on its queue. close() ends the host's input, so the host ends;
// a reader thread of its own reads the host's replies until the host has gone and then reaps it.
// Destroying the connection closes it and waits for that thread, so nothing of it outlives the
// connection. A request that is pending when the host goes gets kExtensionFailed.
class ExtensionHostConnection {
 public:
  using OnReply = std::function<void(std::expected<json, Error>)>;

  // Starts `hostPath` on `extensionPath`. Fails with kExtensionUnavailable.
  [[nodiscard]] static std::expected<std::unique_ptr<ExtensionHostConnection>, Error> start(
      const std::string& hostPath, const std::string& extensionPath, dispatch::Queue replyQueue);
  ~ExtensionHostConnection();
  ExtensionHostConnection(const ExtensionHostConnection&) = delete;
  ExtensionHostConnection& operator=(const ExtensionHostConnection&) = delete;

  // Sends `request` with an "id" of its own; `onReply` runs once on the reply queue with the
  // reply's "result" (null when it has none) or its "error".
  void call(json request, OnReply onReply);
  void close();

  // What the connection and its reader thread share.
  struct Shared;

 private:
  ExtensionHostConnection(int fd, std::shared_ptr<Shared> shared, std::thread reader)
      : fd_(fd), shared_(std::move(shared)), reader_(std::move(reader)) {}

  int fd_;
  std::shared_ptr<Shared> shared_;
  std::thread reader_;
  std::int64_t nextId_ = 1;
};

}  // namespace platform::mattersupport::internal
