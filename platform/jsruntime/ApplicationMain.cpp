#include "platform/jsruntime/ApplicationMain.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>
#include <utility>

#include "platform/dispatch/Executor.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/jsruntime/RuntimeFactoryProvider.h"
#include "platform/log/Logger.h"

namespace platform::jsruntime {
namespace {

// The write end of the self-pipe that carries signal numbers out of the signal handler.
std::atomic<int> signalPipe{-1};

extern "C" void forwardSignal(int signal) {
  const int savedErrno = errno;
  const int fd = signalPipe.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signal);
    ssize_t ignored = ::write(fd, &byte, 1);  // full pipe: the transition is dropped, not blocked
    (void)ignored;
  }
  errno = savedErrno;
}

// Turns SIGUSR1 and SIGUSR2 into the app's background and foreground notifications, posted on
// the main queue, while it lives. A signal handler can do almost nothing safely, so it only
// writes the signal's number to a pipe, and a thread of ours posts the notification.
class LifecycleSignals {
 public:
  LifecycleSignals() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    readFd_ = fds[0];
    writeFd_ = fds[1];
    ::fcntl(writeFd_, F_SETFL, O_NONBLOCK);
    signalPipe.store(writeFd_);
    reader_ = std::thread([fd = readFd_] { readLoop(fd); });
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, &previousUsr1_);
    ::sigaction(SIGUSR2, &action, &previousUsr2_);
  }

  ~LifecycleSignals() {
    if (readFd_ < 0) return;
    ::sigaction(SIGUSR1, &previousUsr1_, nullptr);
    ::sigaction(SIGUSR2, &previousUsr2_, nullptr);
    signalPipe.store(-1);
    const unsigned char stop = 0;
    ssize_t ignored = ::write(writeFd_, &stop, 1);
    (void)ignored;
    reader_.join();
    ::close(readFd_);
    // The write end stays open: a handler that read the descriptor just before it was withdrawn
    // may still write to it, and must not hit a reused descriptor number.
  }

  LifecycleSignals(const LifecycleSignals&) = delete;
  LifecycleSignals& operator=(const LifecycleSignals&) = delete;

 private:
  static void readLoop(int fd) {
    for (;;) {
      unsigned char byte = 0;
      const ssize_t n = ::read(fd, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == 0) return;
      const char* name = byte == SIGUSR1 ? platform::foundation::kDidEnterBackgroundNotification
                                         : platform::foundation::kWillEnterForegroundNotification;
      platform::dispatch::Queue::main().async(
          [name] { platform::foundation::NotificationCenter::defaultCenter().post(name); });
    }
  }

  int readFd_ = -1;
  int writeFd_ = -1;
  std::thread reader_;
  struct sigaction previousUsr1_ {};
  struct sigaction previousUsr2_ {};
};

void launch(ApplicationDelegate& delegate) {
  // The delegate's answer only matters to launches that open something, which this one never is.
  (void)delegate.didFinishLaunchingWithOptions({});
  auto* provider = dynamic_cast<RuntimeFactoryProvider*>(&delegate);
  if (provider == nullptr) return;
  auto window = std::make_shared<Window>();
  provider->setWindow(window);
  std::shared_ptr<RuntimeFactory> factory = provider->runtimeFactory();
  if (!factory) {
    static const platform::log::Logger logger("com.corvana.jsruntime", "Runtime");
    logger.log(platform::log::LogType::Error, "The application made no runtime factory");
    platform::dispatch::Executor::current().stopMainLoop(1);
    return;
  }
  // The delegate outlives the main loop, which is all the runtime's end can run in.
  factory->setWillEnd([&delegate](std::function<void()> endModules) {
    delegate.applicationWillTerminate(std::move(endModules));
  });
  // A failure has been logged and has ended the main loop.
  (void)factory->startRuntime(provider->moduleName(), *window, {});
}

}  // namespace

int applicationMain(int, char**, const ApplicationDelegateFactory& makeDelegate) {
  LifecycleSignals signals;
  std::unique_ptr<ApplicationDelegate> delegate = makeDelegate();
  platform::dispatch::Queue::main().async([delegate = delegate.get()] { launch(*delegate); });
  const int status = platform::dispatch::Executor::current().runMainLoop();
  delegate.reset();
  return status;
}

}  // namespace platform::jsruntime
