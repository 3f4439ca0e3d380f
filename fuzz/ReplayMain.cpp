// A plain driver for the fuzz targets, for compilers without libFuzzer (GCC): it replays every
// file it is given through the target, then, when asked, runs randomly mutated copies of them for
// a bounded time. It takes libFuzzer's spelling of the options it shares, so scripts can call
// either build the same way:
//
//   fuzz_hex fuzz/corpus/hex                              replay the corpus
//   fuzz_hex -max_total_time=10 -seed=7 fuzz/corpus/hex   replay, then 10 s of random inputs
//
// There is no coverage feedback here; finding new paths is the libFuzzer campaign's job. When an
// input crashes (a sanitizer report, a failed check, a signal), the driver writes it to
// "crash-<target>" in the working directory and prints it as hex, so CI's log holds it.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzCheck.h"

// Present only in sanitizer builds; the plain build runs without it.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

using Input = std::vector<std::uint8_t>;

// What runs now, for the crash report. Written before each run, read by the signal handler.
const std::uint8_t* currentData = nullptr;
std::size_t currentSize = 0;
const char* currentOrigin = "";
std::string crashPath = "crash-input";
volatile sig_atomic_t reported = 0;

void writeAll(int fd, const void* bytes, std::size_t size) {
  const char* cursor = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t written = ::write(fd, cursor, size);
    if (written <= 0) return;
    cursor += written;
    size -= static_cast<std::size_t>(written);
  }
}

void writeText(const char* text) { writeAll(STDERR_FILENO, text, std::strlen(text)); }

// Async-signal-safe: only write(2) and open(2).
void reportCrash() {
  if (reported) return;
  reported = 1;
  writeText("\n== crashing input from ");
  writeText(currentOrigin);
  writeText(", written to ");
  writeText(crashPath.c_str());
  writeText("\n== hex (first 4096 bytes): ");
  static const char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < currentSize && i < 4096; ++i) {
    const char pair[2] = {kDigits[currentData[i] >> 4], kDigits[currentData[i] & 0xF]};
    writeAll(STDERR_FILENO, pair, 2);
  }
  writeText("\n");
  const int fd = ::open(crashPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    writeAll(fd, currentData, currentSize);
    ::close(fd);
  }
}

void onSignal(int signal) {
  reportCrash();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void runOne(const Input& input, const char* origin) {
  currentData = input.data();
  currentSize = input.size();
  currentOrigin = origin;
  LLVMFuzzerTestOneInput(input.data(), input.size());
}

std::vector<std::filesystem::path> inputFiles(const std::vector<std::string>& paths) {
  std::vector<std::filesystem::path> files;
  for (const std::string& path : paths) {
    if (std::filesystem::is_directory(path)) {
      std::vector<std::filesystem::path> inDirectory;
      for (const auto& entry : std::filesystem::directory_iterator(path)) {
        if (entry.is_regular_file()) inDirectory.push_back(entry.path());
      }
      std::sort(inDirectory.begin(), inDirectory.end());
      files.insert(files.end(), inDirectory.begin(), inDirectory.end());
    } else {
      files.emplace_back(path);
    }
  }
  return files;
}

Input readFile(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return Input(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// Bytes that parsers tend to branch on: delimiters of the formats the targets read, and edges of
// integer ranges.
constexpr std::string_view kInterestingBytes =
    "\x00\x01\x7f\x80\xff{}[]\":,-+.0123456789eE\\ \n\t<>/=#MT:";

class Mutator {
 public:
  Mutator(std::uint64_t seed, std::size_t maxLength) : random_(seed), maxLength_(maxLength) {}

  Input mutate(const std::vector<Input>& pool) {
    Input input = pool[below(pool.size())];
    const std::size_t rounds = 1 + below(4);
    for (std::size_t round = 0; round < rounds; ++round) mutateOnce(input, pool);
    if (input.size() > maxLength_) input.resize(maxLength_);
    return input;
  }

 private:
  std::size_t below(std::size_t bound) {
    return bound == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
  }
  std::uint8_t anyByte() { return static_cast<std::uint8_t>(below(256)); }
  std::uint8_t interestingByte() {
    return static_cast<std::uint8_t>(kInterestingBytes[below(kInterestingBytes.size())]);
  }

  void mutateOnce(Input& input, const std::vector<Input>& pool) {
    switch (below(7)) {
      case 0:  // flip one bit
        if (!input.empty()) input[below(input.size())] ^= static_cast<std::uint8_t>(1 << below(8));
        break;
      case 1:  // replace one byte
        if (!input.empty()) input[below(input.size())] = below(2) ? anyByte() : interestingByte();
        break;
      case 2:  // insert a few bytes
        for (std::size_t n = 1 + below(4); n > 0; --n) {
          input.insert(input.begin() + static_cast<std::ptrdiff_t>(below(input.size() + 1)),
                       below(2) ? anyByte() : interestingByte());
        }
        break;
      case 3:  // erase a range
        if (!input.empty()) {
          const std::size_t from = below(input.size());
          const std::size_t count = 1 + below(std::min<std::size_t>(input.size() - from, 16));
          input.erase(input.begin() + static_cast<std::ptrdiff_t>(from),
                      input.begin() + static_cast<std::ptrdiff_t>(from + count));
        }
        break;
      case 4:  // repeat a range
        if (!input.empty()) {
          const std::size_t from = below(input.size());
          const std::size_t count = 1 + below(std::min<std::size_t>(input.size() - from, 64));
          const Input copy(input.begin() + static_cast<std::ptrdiff_t>(from),
                           input.begin() + static_cast<std::ptrdiff_t>(from + count));
          input.insert(input.begin() + static_cast<std::ptrdiff_t>(below(input.size() + 1)),
                       copy.begin(), copy.end());
        }
        break;
      case 5: {  // splice with another input
        const Input& other = pool[below(pool.size())];
        const std::size_t keep = below(input.size() + 1);
        const std::size_t from = below(other.size() + 1);
        input.resize(keep);
        input.insert(input.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
        break;
      }
      default:  // cut the end
        input.resize(below(input.size() + 1));
        break;
    }
  }

  std::mt19937_64 random_;
  std::size_t maxLength_;
};

bool numberOption(std::string_view argument, std::string_view name, std::uint64_t& value) {
  if (!argument.starts_with(name)) return false;
  value = std::strtoull(std::string(argument.substr(name.size())).c_str(), nullptr, 10);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t maxTotalTime = 0;
  std::uint64_t runs = 0;
  std::uint64_t seed =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::uint64_t maxLength = 4096;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (numberOption(argument, "-max_total_time=", maxTotalTime) ||
        numberOption(argument, "-runs=", runs) || numberOption(argument, "-seed=", seed) ||
        numberOption(argument, "-max_len=", maxLength)) {
      continue;
    }
    if (argument.starts_with("-")) {
      std::fprintf(stderr, "%s: ignoring %s, which only libFuzzer knows\n", argv[0], argv[i]);
      continue;
    }
    paths.emplace_back(argument);
  }

  crashPath = "crash-" + std::filesystem::path(argv[0]).filename().string();
  if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(reportCrash);
  for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::signal(signal, onSignal);

  std::vector<Input> pool;
  const std::vector<std::filesystem::path> files = inputFiles(paths);
  for (const std::filesystem::path& file : files) {
    pool.push_back(readFile(file));
    const std::string origin = file.string();
    runOne(pool.back(), origin.c_str());
  }
  std::printf("replayed %zu inputs\n", files.size());

  if (maxTotalTime == 0 && runs == 0) return 0;
  if (pool.empty()) pool.emplace_back();
  Mutator mutator(seed, maxLength);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(maxTotalTime);
  std::uint64_t done = 0;
  // The clock is read once per 64 runs: most inputs take microseconds.
  while ((runs == 0 || done < runs) &&
         (maxTotalTime == 0 || done % 64 != 0 || std::chrono::steady_clock::now() < deadline)) {
    const Input input = mutator.mutate(pool);
    runOne(input, "a random input");
    ++done;
  }
  std::printf("ran %llu random inputs (seed %llu)\n", static_cast<unsigned long long>(done),
              static_cast<unsigned long long>(seed));
  return 0;
}
