#include <memory>

#include "app/AppDelegate.h"
#include "platform/jsruntime/ApplicationMain.h"

int main(int argc, char** argv) {
  return platform::jsruntime::applicationMain(
      argc, argv, [] { return std::make_unique<corvana::AppDelegate>(); });
}
