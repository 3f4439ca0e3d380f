/*
 * Gives each Queue a shared, immutable Info (id, label, kind) and hands its work to
 * Executor::current(), so the same handle runs on whichever executor is installed. The per-thread
 * queue stack answers isCurrent() and lets syncImpl() refuse a sync that would wait on itself.
 */
#include "platform/dispatch/Queue.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/dispatch/Executor.h"
#include "platform/dispatch/QueueStack.h"

namespace platform::dispatch {

struct Queue::Info {
  std::uint64_t id;
  std::string label;
  Kind kind;
};

namespace {
std::uint64_t nextQueueId() {
  // Starts above the global id, so serial queues never get id 1 or 2. Equality compares ids only.
  static std::atomic<std::uint64_t> next{internal::kGlobalQueueId + 1};
  return next.fetch_add(1);
}
}  // namespace

Queue::Queue(std::string label)
    : info_(std::make_shared<const Info>(Info{nextQueueId(), std::move(label), Kind::kSerial})) {}

Queue Queue::main() {
  // Allocated once and never freed, so main() stays usable during static destruction, and every
  // call has the same id.
  static const auto* info =
      new std::shared_ptr<const Info>(std::make_shared<const Info>(
          Info{internal::kMainQueueId, "com.apple.main-thread", Kind::kMain}));
  return Queue(*info);
}

Queue Queue::global() {
  static const auto* info = new std::shared_ptr<const Info>(std::make_shared<const Info>(
      Info{internal::kGlobalQueueId, "com.apple.root.default-qos", Kind::kGlobal}));
  return Queue(*info);
}

const std::string& Queue::label() const { return info_->label; }
Queue::Kind Queue::kind() const { return info_->kind; }
std::uint64_t Queue::id() const { return info_->id; }

void Queue::async(Task task) const { Executor::current().enqueue(*this, std::move(task), 0); }

void Queue::async(const WorkItem& item) const {
  async([item] { item.perform(); });
}

void Queue::asyncAfter(Seconds delay, Task task) const {
  // toNanoseconds clamps first. 0.25 s becomes 250000000 ns, and a negative delay becomes 0, which
  // enqueue treats as an immediate async.
  Executor::current().enqueue(*this, std::move(task), toNanoseconds(delay));
}

void Queue::asyncAfter(Seconds delay, const WorkItem& item) const {
  asyncAfter(delay, [item] { item.perform(); });
}

void Queue::syncImpl(const std::function<void()>& fn) const {
  // Searches the whole stack, not only its top, because a sync from inner work nested inside this
  // queue's work would also wait on itself.
  if (internal::isOnStack(id())) internal::abortSyncDeadlock(label().c_str());
  Executor::current().runSync(*this, fn);
}

bool Queue::isCurrent() const {
  const auto& stack = internal::queueStack();
  return !stack.empty() && stack.back() == id();
}

bool isMainThread() { return Executor::current().isMainThread(); }

namespace internal {

std::vector<std::uint64_t>& queueStack() {
  thread_local std::vector<std::uint64_t> stack;
  return stack;
}

bool isOnStack(std::uint64_t id) {
  for (auto entry : queueStack()) {
    if (entry == id) return true;
  }
  return false;
}

void abortSyncDeadlock(const char* label) {
  std::fprintf(stderr, "dispatch: sync onto queue \"%s\" from its own work would never return\n",
               label);
  std::abort();
}

}  // namespace internal
}  // namespace platform::dispatch
