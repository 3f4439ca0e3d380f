// What one commissioning costs, against what its cryptography costs on this machine in the same
// run: the commissioner commissions N simulated devices (zero device delays, on the deterministic
// executor, so the time is CPU and nothing waits), and OpenSSL does the P-256 work one
// commissioning needs. Absolute times on a shared machine mean little; their ratio does.
//
//   build/default/bench/commissioning_benchmark        (scripts/bench runs it with the others)
//
// The app's home is on a RAM-backed file system when the machine has one (see main).
//
// The last lines printed are the ratios.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "commissioning/CommissioningProgress.h"
#include "commissioning/MatterCommissioner.h"
#include "commissioning/ProgressEventSink.h"
#include "common/CommissioningOptions.h"
#include "platform/bluetooth/testing/ScopedBluetoothWorld.h"
#include "platform/dispatch/DeterministicExecutor.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/testing/ScopedEnvironment.h"
#include "platform/foundation/testing/TemporaryDirectory.h"
#include "platform/matter/SetupPayload.h"
#include "platform/matter/sim/CommissioningStep.h"
#include "platform/matter/sim/DeviceConfig.h"
#include "platform/matter/testing/ScopedMatterWorld.h"
#include "tests/controller/TestHub.h"

namespace corvana::bench {
namespace {

namespace matter = platform::matter;
namespace sim = platform::matter::sim;

constexpr std::uint32_t kPasscode = 20202021;

// As the module does with each event: turn it into the JavaScript payload.
class ConvertingSink : public ProgressEventSink {
 public:
  void sendProgressEvent(const CommissioningProgress& progress) override {
    benchmark::DoNotOptimize(progress.toDictionary());
  }
};

sim::DeviceConfig deviceNumber(int i) {
  sim::DeviceConfig config;
  config.name = "Bench Light " + std::to_string(i);
  config.discriminator = static_cast<std::uint16_t>(i);  // each device its own QR code
  config.passcode = kPasscode;
  config.wifi = sim::WiFiNetworkConfig{"Home", "secret"};
  for (sim::CommissioningStep step : sim::kCommissioningSteps) config.delays[step] = 0;
  config.responseDelay = 0;
  return config;
}

std::size_t heapInUse() { return mallinfo2().uordblks; }

// The log goes to the standard error stream, as in the app, which the run points at /dev/null:
// writing the lines is part of the cost, reading them is not.
class QuietStandardError {
 public:
  QuietStandardError() : saved_(::dup(STDERR_FILENO)) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
  ~QuietStandardError() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

// One commissioner with its controller up on the hub's fabric, in a world of `count` devices.
struct Bench {
  explicit Bench(int count) {
    environment.set("CORVANA_HOME", home.path().string());
    environment.set("LC_ALL", "C");
    // A device's attestation credentials are its own work, not the commissioner's: made here,
    // before the timing, not at the device's first attestation request.
    for (int i = 0; i < count; ++i) world.addDevice(deviceNumber(i))->prepareAttestation();
    commissioner = MatterCommissioner::create();
    std::filesystem::create_directories(commissioner->storagePath());
    commissioner->attachEventEmitter(sink);
    std::optional<std::optional<platform::Error>> prepared;
    // The credentials file too, as the app has it: each start prepares the controller from it.
    const nlohmann::json credentials = hub().credentialsFor(commissioner->storagePath(), "0x1F");
    std::ofstream(commissioner->credentialsFileURL()) << credentials.dump(2);
    commissioner->initializeController(credentials, false,
                                       [&](auto error) { prepared = std::move(error); });
    executor.runUntilIdle();
    ready = prepared.has_value() && !prepared->has_value();
  }
  ~Bench() {
    if (auto controller = commissioner->deviceController()) controller->shutdown();
    executor.runUntilIdle();
  }

  static testing::TestHub& hub() {
    static testing::TestHub hub(0x1F);
    return hub;
  }

  // Commissions device `i`; returns whether it was added.
  bool commission(int i) {
    const std::string code =
        [&] {
          matter::SetupPayload payload(kPasscode, static_cast<std::uint16_t>(i));
          payload.setDiscoveryCapabilities(matter::DiscoveryCapabilities::kBLE);
          return payload.qrCodeString();
        }()
            .value_or("");
    std::optional<std::optional<platform::Error>> outcome;
    commissioner->start(
        code,
        CommissioningOptions{.countryCode = "US", .wifiSSID = "Home", .wifiPassword = "secret"},
        [&](auto error) { outcome = std::move(error); });
    // Virtual seconds: the reads after commissioning still wait their turn on the clock.
    for (int second = 0; second < 120 && !outcome; ++second) executor.advance(1);
    if (outcome && outcome->has_value()) failure = (*outcome)->localizedDescription();
    if (!outcome) failure = "no outcome within 120 s";
    return outcome.has_value() && !outcome->has_value();
  }

  platform::dispatch::DeterministicExecutor executor;  // first: outlives all queued work
  platform::foundation::testing::TemporaryDirectory home;
  platform::foundation::testing::ScopedEnvironment environment;
  platform::bluetooth::ScopedBluetoothWorld bluetooth{platform::bluetooth::ManagerState::poweredOn};
  matter::ScopedMatterWorld world;
  std::shared_ptr<ConvertingSink> sink = std::make_shared<ConvertingSink>();
  std::shared_ptr<MatterCommissioner> commissioner;
  bool ready = false;
  std::string failure;
};

void BM_Commissioning(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  QuietStandardError quiet;
  double heapPerDevice = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      Bench bench(count);
      if (!bench.ready) {
        state.SkipWithError("the controller did not come up");
        break;
      }
      const std::size_t heapBefore = heapInUse();
      state.ResumeTiming();
      bool added = true;
      for (int i = 0; i < count && added; ++i) added = bench.commission(i);
      state.PauseTiming();
      heapPerDevice += (static_cast<double>(heapInUse()) - static_cast<double>(heapBefore)) / count;
      if (!added) {
        static std::string message;
        message = "a device was not added: " + bench.failure;
        state.SkipWithError(message.c_str());
        break;
      }
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["heap_per_device"] =
      benchmark::Counter(heapPerDevice, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Commissioning)
    ->Arg(1)
    ->Arg(10)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// --- The floor: the P-256 work one commissioning needs, with OpenSSL's own calls.

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct MdCtxFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

Key newKey() { return Key(EVP_EC_gen("prime256v1")); }

std::vector<unsigned char> sign(EVP_PKEY* key, const std::vector<unsigned char>& message) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  std::size_t length = 72;
  std::vector<unsigned char> signature(length);
  EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key);
  EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size());
  signature.resize(length);
  return signature;
}

bool verify(EVP_PKEY* key, const std::vector<unsigned char>& message,
            const std::vector<unsigned char>& signature) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  return EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
         EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

// What one device's commissioning needs, both sides of it, as the simulated world models the
// protocol (it has no session key agreement, so no ECDH):
// - attestation: the device signs the challenge; the commissioner verifies that signature and
//   the chain DAC <- PAI <- PAA (1 signature, 3 verifications);
// - the operational request: the device makes its operational key and signs the request; the
//   commissioner checks the request's signature (1 key generation, 1 signature, 1 verification);
// - the operational certificate: the commissioner signs it; the device checks the chain it is
//   given, RCAC (self-signed) <- ICAC <- NOC (1 signature, 3 verifications).
// Messages are the sizes of the real ones (a certificate's signed part is about 300 bytes).
void BM_CommissioningCryptography(benchmark::State& state) {
  const Key authority = newKey();  // PAA, PAI, RCAC and ICAC keys: one each is enough to time
  const Key device = newKey();
  const std::vector<unsigned char> certificateBody(300, 0x5A);
  const std::vector<unsigned char> challenge(600, 0xA5);
  const std::vector<unsigned char> request(150, 0x3C);
  const std::vector<unsigned char> certificateSignature = sign(authority.get(), certificateBody);
  bool valid = true;
  for (auto _ : state) {
    // Attestation.
    const std::vector<unsigned char> attestation = sign(device.get(), challenge);
    valid &= verify(device.get(), challenge, attestation);
    valid &= verify(authority.get(), certificateBody, certificateSignature);  // DAC <- PAI
    valid &= verify(authority.get(), certificateBody, certificateSignature);  // PAI <- PAA
    // Operational request.
    const Key operational = newKey();
    const std::vector<unsigned char> requestSignature = sign(operational.get(), request);
    valid &= verify(operational.get(), request, requestSignature);
    // Operational certificate.
    const std::vector<unsigned char> noc = sign(authority.get(), certificateBody);
    valid &= verify(authority.get(), certificateBody, certificateSignature);  // RCAC itself
    valid &= verify(authority.get(), certificateBody, certificateSignature);  // ICAC <- RCAC
    valid &= verify(authority.get(), certificateBody, noc);                   // NOC <- ICAC
  }
  if (!valid) state.SkipWithError("a signature did not verify");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CommissioningCryptography)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Passes every run on to the console and keeps the CPU time per item of each repetition, for the
// ratios. scripts/bench repeats each benchmark and interleaves the repetitions at random, so that
// a spell of load on a shared machine falls on the floor and the commissionings alike; the ratios
// are of medians.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  struct Figure {
    double cpuSecondsPerItem = 0;
    double heapPerItem = 0;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      Figure figure;
      auto items = run.counters.find("items_per_second");
      if (items != run.counters.end() && items->second.value > 0) {
        figure.cpuSecondsPerItem = 1.0 / items->second.value;
      }
      auto heap = run.counters.find("heap_per_device");
      if (heap != run.counters.end()) figure.heapPerItem = heap->second.value;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      repetitions_[name].push_back(figure);
    }
  }

  // Returns the median of `name`'s repetitions ("BM_Commissioning/10"), each field on its own.
  std::optional<Figure> median(const std::string& name) const {
    auto found = repetitions_.find(name);
    if (found == repetitions_.end() || found->second.empty()) return std::nullopt;
    auto middle = [](std::vector<double> values) {
      std::sort(values.begin(), values.end());
      const std::size_t half = values.size() / 2;
      return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2;
    };
    std::vector<double> cpu;
    std::vector<double> heap;
    for (const Figure& figure : found->second) {
      cpu.push_back(figure.cpuSecondsPerItem);
      heap.push_back(figure.heapPerItem);
    }
    return Figure{middle(cpu), middle(heap)};
  }

 private:
  std::map<std::string, std::vector<Figure>> repetitions_;
};

void printRatios(const RecordingReporter& reporter) {
  auto floor = reporter.median("BM_CommissioningCryptography");
  if (!floor || floor->cpuSecondsPerItem <= 0) {
    std::printf("\nno cryptography floor was measured\n");
    return;
  }
  const double floorMs = floor->cpuSecondsPerItem * 1e3;
  std::printf("\nP-256 cryptography of one commissioning (OpenSSL): %.3f ms CPU\n", floorMs);
  for (int count : {1, 10, 50}) {
    auto figure = reporter.median("BM_Commissioning/" + std::to_string(count));
    if (!figure) continue;
    const double perDeviceMs = figure->cpuSecondsPerItem * 1e3;
    std::printf(
        "RATIO commissioning CPU per device, N=%d: %.2f ms = %.1fx the cryptography floor; heap "
        "kept per device %.0f KiB\n",
        count, perDeviceMs, perDeviceMs / floorMs, figure->heapPerItem / 1024);
  }
}

}  // namespace
}  // namespace corvana::bench

int main(int argc, char** argv) {
  // The app's home goes on a RAM-backed file system when the machine has one (unless TMPDIR says
  // otherwise). Every write, fsync, rename and folder flush still happens; only the storage
  // device's part of a flush is left out. On a virtual machine's disk that part is billed to the
  // process as system time, over 1 ms per flushed write, twice the whole cryptography floor: it
  // measures the disk, not the app.
  std::error_code noShm;
  if (std::getenv("TMPDIR") == nullptr && std::filesystem::is_directory("/dev/shm", noShm) &&
      ::access("/dev/shm", W_OK) == 0) {
    ::setenv("TMPDIR", "/dev/shm", 0);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  corvana::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  corvana::bench::printRatios(reporter);
  return 0;
}
