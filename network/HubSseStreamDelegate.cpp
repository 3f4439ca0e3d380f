#include "network/HubSseStreamDelegate.h"

#include <string_view>
#include <utility>

#include "network/HubNetworkTlsTrust.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Unicode.h"

namespace corvana {
namespace {

using platform::dispatch::Queue;

constexpr const char* kOpenEvent = "hubSseOpen";
constexpr const char* kChunkEvent = "hubSseChunk";
constexpr const char* kClosedEvent = "hubSseClosed";

// Returns the length a UTF-8 sequence starting with `lead` has, or 0 when `lead` starts none.
std::size_t sequenceLength(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `bytes` (shorter than their sequence) can still become a valid character.
bool isValidPrefix(std::span<const std::uint8_t> bytes) {
  const std::uint8_t lead = bytes[0];
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    std::uint8_t low = 0x80, high = 0xBF;
    if (i == 1) {  // the second byte's range rules out overlong forms, surrogates and > U+10FFFF
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    if (bytes[i] < low || bytes[i] > high) return false;
  }
  return true;
}

}  // namespace

std::string decodeStreamChunk(std::vector<std::uint8_t>& carried,
                              std::span<const std::uint8_t> chunk) {
  // Usually nothing is carried: the chunk is read where it lies, and copied once, into the text.
  std::vector<std::uint8_t> joined;
  std::span<const std::uint8_t> bytes = chunk;
  if (!carried.empty()) {
    joined = std::move(carried);
    joined.insert(joined.end(), chunk.begin(), chunk.end());
    bytes = joined;
  }
  carried.clear();
  // Where the last character starts: at most three bytes back.
  std::size_t end = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const std::size_t at = bytes.size() - back;
    if ((bytes[at] & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = sequenceLength(bytes[at]);
    if (length > back && isValidPrefix(bytes.subspan(at))) end = at;
    break;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), end);
  if (!platform::foundation::isValidUTF8(text)) return {};
  carried.assign(bytes.begin() + static_cast<std::ptrdiff_t>(end), bytes.end());
  return std::string(text);
}

HubSseStreamDelegate::HubSseStreamDelegate(
    std::string streamId, std::shared_ptr<const platform::security::Certificate> rootCA,
    std::string sslPeerName, SendEvent sendEvent, OnInvalidate onInvalidate)
    : streamId_(std::move(streamId)),
      rootCA_(std::move(rootCA)),
      sslPeerName_(std::move(sslPeerName)),
      sendEvent_(std::move(sendEvent)),
      onInvalidate_(std::move(onInvalidate)) {}

void HubSseStreamDelegate::didReceiveChallenge(
    platform::url::Session&, const platform::url::AuthenticationChallenge& challenge,
    const platform::url::ChallengeCompletion& completion) {
  HubNetworkTlsTrust::evaluateServerTrust(challenge, *rootCA_, sslPeerName_, nullptr, completion);
}

void HubSseStreamDelegate::didReceiveResponse(platform::url::Session&, platform::url::DataTask&,
                                              const platform::url::HTTPURLResponse& response,
                                              platform::url::ResponseCompletion completion) {
  if (response.statusCode < 200 || response.statusCode > 299) {
    {
      std::lock_guard lock(lock_);
      terminalHttpError_ = "HTTP " + std::to_string(response.statusCode);
    }
    completion(platform::url::ResponseDisposition::cancel);
    return;
  }
  Queue::main().async([send = sendEvent_, streamId = streamId_] {
    send(kOpenEvent, {{"streamId", streamId}});
  });
  completion(platform::url::ResponseDisposition::allow);
}

void HubSseStreamDelegate::didReceiveData(platform::url::Session&, platform::url::DataTask& task,
                                          std::span<const std::uint8_t> data) {
  std::string text = decodeStreamChunk(carriedBytes_, data);
  // The chunk counts as consumed only once its event has gone out: a hub that streams faster
  // than the runtime takes its events is held back rather than queued for without end.
  Queue::main().async([send = sendEvent_, streamId = streamId_, text = std::move(text),
                       consumption = task.deferConsumption()]() mutable {
    send(kChunkEvent, {{"streamId", streamId}, {"data", std::move(text)}});
  });
}

void HubSseStreamDelegate::didCompleteWithError(platform::url::Session& session,
                                                platform::url::DataTask&,
                                                const std::optional<platform::Error>& error) {
  std::optional<std::string> httpError;
  {
    std::lock_guard lock(lock_);
    httpError = std::exchange(terminalHttpError_, std::nullopt);
    if (didEmitClosed_) {
      session.invalidateAndCancel();
      return;
    }
    didEmitClosed_ = true;
  }
  std::optional<std::string> message = httpError;
  if (!message && error) message = error->localizedDescription();
  nlohmann::json body = {{"streamId", streamId_}};
  if (message && !message->empty()) body["error"] = *message;
  Queue::main().async([send = sendEvent_, onInvalidate = onInvalidate_, streamId = streamId_,
                       body = std::move(body), owner = session.shared_from_this()] {
    send(kClosedEvent, body);
    onInvalidate(streamId, owner);
  });
  session.invalidateAndCancel();
}

}  // namespace corvana
