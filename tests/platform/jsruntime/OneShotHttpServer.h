/*
 * Test helper that accepts one loopback TCP connection on a kernel-chosen port, reads one HTTP
 * request up to the blank line, answers with a fixed 200 JavaScript body and closes the
 * connection. The constructor binds, listens and starts the serving thread; tests give port() to
 * the code under test and then call requestLine(), which joins that thread first. The destructor
 * shuts the listener down so a thread still blocked in accept() returns and can be joined.
 */
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace platform::jsruntime::testing {

// Serves one HTTP GET with `body`, on a loopback port, and records the request line.
class OneShotHttpServer {
 public:
  explicit OneShotHttpServer(std::string body) : body_(std::move(body)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address has port 0, so bind lets the kernel pick one; getsockname then reads the
    // chosen port back into address.
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      // On failure no thread starts, so port() stays 0 and requestLine() returns an empty line.
      ADD_FAILURE() << "cannot listen on loopback";
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~OneShotHttpServer() {
    ::shutdown(listener_, SHUT_RDWR);  // wakes accept() when no request came
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }

  int port() const { return port_; }
  // Waits for the one request to be served, and returns its request line.
  const std::string& requestLine() {
    if (thread_.joinable()) thread_.join();
    return requestLine_;
  }

 private:
  void serve() {
    const int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0) return;
    std::string request;
    char buffer[4096];
    // Reads only until the header terminator; any request body is left unread.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(connection, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    // With no CRLF in the request, find gives npos and substr keeps the whole request.
    requestLine_ = request.substr(0, request.find("\r\n"));
    const std::string response =
        "HTTP/1.1 200 OK\r\nContent-Type: application/javascript\r\n"
        "Content-Length: " +
        std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
    // The write result is discarded; a client that has already gone only misses the answer.
    ssize_t ignored = ::write(connection, response.data(), response.size());
    (void)ignored;
    ::close(connection);
  }

  std::string body_;
  int listener_ = -1;
  int port_ = 0;
  std::string requestLine_;
  std::thread thread_;
};

}  // namespace platform::jsruntime::testing
