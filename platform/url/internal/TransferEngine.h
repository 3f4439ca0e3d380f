#pragma once

#include <memory>

namespace platform::url::internal {

struct TaskCore;

// Starts and cancels transfers on the one network thread of the process. Thread-safe; the
// thread is made on first use and lives as long as the process.
void startTransfer(std::shared_ptr<TaskCore> core);
void cancelTransfer(std::shared_ptr<TaskCore> core);
// Goes on reading a transfer that TaskCore::admitData paused.
void resumeTransfer(std::shared_ptr<TaskCore> core);

}  // namespace platform::url::internal
