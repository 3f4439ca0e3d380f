/*
 * Runs queued work on real threads. Immediate work goes through enqueueNow() into the main deque,
 * the global deque or a per-queue Serial. Delayed work sits in timers_ until timerLoop() passes it
 * to enqueueNow(). Workers take ids from runnable_ and run one task per turn. A serial id is never
 * in runnable_ twice, so one queue never runs on two workers. A single mutex_ guards all of this
 * state.
 */
#include "platform/dispatch/ThreadedExecutor.h"

#include <utility>

#include "platform/dispatch/QueueStack.h"

namespace platform::dispatch {

ThreadedExecutor::ThreadedExecutor(bool installAsCurrent) : installed_(installAsCurrent) {
  timerThread_ = std::thread([this] { timerLoop(); });
  if (installed_) previous_ = install(this);
}

ThreadedExecutor::~ThreadedExecutor() {
  if (installed_) install(previous_);
  {
    std::lock_guard lock(mutex_);
    shutdown_ = true;
  }
  workCv_.notify_all();
  timerCv_.notify_all();
  mainCv_.notify_all();
  timerThread_.join();
  for (auto& worker : workers_) worker.join();
}

void ThreadedExecutor::enqueue(const Queue& queue, Task task, std::int64_t delayNanoseconds) {
  std::unique_lock lock(mutex_);
  // After shutdown, new work is dropped without running.
  if (shutdown_) return;
  if (delayNanoseconds <= 0) {
    enqueueNow(queue, std::move(task));
    return;
  }
  auto deadline = Clock::now() + std::chrono::nanoseconds(delayNanoseconds);
  // Only a deadline earlier than the current head needs to wake the timer thread, which sleeps
  // until the head's deadline. It is woken after unlocking, so it can take mutex_ at once.
  bool earliest = timers_.empty() || deadline < timers_.begin()->first.first;
  timers_.emplace(std::pair(deadline, timerSequence_++), Timer{queue, std::move(task)});
  lock.unlock();
  if (earliest) timerCv_.notify_one();
}

void ThreadedExecutor::enqueueNow(const Queue& queue, Task task) {
  switch (queue.kind()) {
    case Queue::Kind::kMain:
      mainTasks_.push_back(std::move(task));
      mainCv_.notify_one();
      return;
    case Queue::Kind::kGlobal:
      globalTasks_.push_back(std::move(task));
      runnable_.push_back(internal::kGlobalQueueId);
      break;
    case Queue::Kind::kSerial: {
      Serial& serial = serial_[queue.id()];
      serial.tasks.push_back(std::move(task));
      // The id is already in runnable_ or with a worker, which puts it back while tasks remain, so
      // order holds.
      if (serial.scheduled) return;
      serial.scheduled = true;
      runnable_.push_back(queue.id());
      break;
    }
  }
  // A thread is added only when none is idle and fewer than kMaxWorkers exist. At the cap, the
  // notify may wake nobody, and the work waits in runnable_ until a busy worker loops back.
  if (idleWorkers_ == 0 && workers_.size() < kMaxWorkers) {
    workers_.emplace_back([this] { workerLoop(); });
  } else {
    workCv_.notify_one();
  }
}

void ThreadedExecutor::workerLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idleWorkers_;
    workCv_.wait(lock, [this] { return shutdown_ || !runnable_.empty(); });
    --idleWorkers_;
    if (shutdown_) return;
    std::uint64_t id = runnable_.front();
    runnable_.pop_front();
    Task task;
    if (id == internal::kGlobalQueueId) {
      task = std::move(globalTasks_.front());
      globalTasks_.pop_front();
    } else {
      Serial& serial = serial_[id];
      task = std::move(serial.tasks.front());
      serial.tasks.pop_front();
    }
    lock.unlock();
    {
      internal::ScopedQueue running(id);
      task();
      task = nullptr;  // what the task captured goes before the queue can run again
    }
    lock.lock();
    if (id != internal::kGlobalQueueId) {
      auto it = serial_.find(id);
      // Erasing the entry resets scheduled, so the next enqueue on this queue puts its id back in
      // runnable_.
      if (it->second.tasks.empty()) {
        serial_.erase(it);
      } else {
        // Back of the line, so that one busy queue cannot starve the others.
        runnable_.push_back(id);
      }
    }
  }
}

void ThreadedExecutor::timerLoop() {
  std::unique_lock lock(mutex_);
  while (!shutdown_) {
    if (timers_.empty()) {
      timerCv_.wait(lock);
      continue;
    }
    auto deadline = timers_.begin()->first.first;
    if (Clock::now() < deadline) {
      timerCv_.wait_until(lock, deadline);
      continue;
    }
    auto node = timers_.extract(timers_.begin());
    // mutex_ is held here, as enqueueNow requires. Equal deadlines leave in scheduling order
    // through timerSequence_.
    enqueueNow(node.mapped().queue, std::move(node.mapped().task));
  }
}

void ThreadedExecutor::runSync(const Queue& queue, const std::function<void()>& fn) {
  std::mutex doneMutex;
  std::condition_variable doneCv;
  bool done = false;
  enqueue(queue, [&] {
    fn();
    // Notified under doneMutex, so the caller cannot see done, return and destroy doneCv before
    // notify_one finishes.
    std::lock_guard lock(doneMutex);
    done = true;
    doneCv.notify_one();
  }, 0);
  std::unique_lock lock(doneMutex);
  doneCv.wait(lock, [&] { return done; });
}

Seconds ThreadedExecutor::now() const {
  return std::chrono::duration<double>(Clock::now() - start_).count();
}

int ThreadedExecutor::runMainLoop() {
  std::unique_lock lock(mutex_);
  mainThread_ = std::this_thread::get_id();
  // A stop that came before the loop began (a child process that ended at once, an input that
  // was already closed) ends this run: clearing it here would leave the loop waiting forever.
  for (;;) {
    mainCv_.wait(lock, [this] { return shutdown_ || mainStopRequested_ || !mainTasks_.empty(); });
    // Tasks still in mainTasks_ when a stop arrives stay queued for a later run.
    if (shutdown_ || mainStopRequested_) break;
    Task task = std::move(mainTasks_.front());
    mainTasks_.pop_front();
    lock.unlock();
    {
      internal::ScopedQueue running(internal::kMainQueueId);
      task();
      task = nullptr;
    }
    lock.lock();
  }
  mainStopRequested_ = false;  // consumed: a later run waits for a stop of its own
  return mainStatus_;
}

void ThreadedExecutor::stopMainLoop(int status) {
  std::lock_guard lock(mutex_);
  mainStatus_ = status;
  mainStopRequested_ = true;
  mainCv_.notify_all();
}

bool ThreadedExecutor::isMainThread() const {
  const auto& stack = internal::queueStack();
  if (!stack.empty()) return stack.back() == internal::kMainQueueId;
  std::lock_guard lock(mutex_);
  // Outside any queue, the check compares under mutex_ because runMainLoop() rewrites mainThread_.
  // Before the loop starts, it is the thread that built the executor.
  return std::this_thread::get_id() == mainThread_;
}

}  // namespace platform::dispatch
