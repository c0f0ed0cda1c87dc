// How long masking a secret takes on an agent's output at its kept limit (4 MiB), at the
// search's worst: near misses of eleven characters over and over, the secret over and over,
// and plain text that shares no character with the secret.
// Run: build/linux/bin/secret_mask_benchmark [--benchmark_repetitions=5]

#include <benchmark/benchmark.h>

#include <string>

#include "bridge/secret_mask.h"

namespace {

const std::string key = "0123456789abcdef0123456789abcdef";
const std::string cookie = "_ga=GA1.1.1734020511; token=eyJhbGciOiJIUzI1NiJ9.c2VsbGVy.Zk9xQ2; theme=dark";
constexpr std::size_t limit = 4u << 20u;

std::string filled(const std::string& piece) {
  std::string text;
  text.reserve(limit + piece.size());
  while (text.size() < limit) {
    text += piece;
  }
  return text;
}

void mask(benchmark::State& state, const std::string& text, const std::string& secret) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(brenvik::mask_secret(text, secret, true));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void NearMissesOfAKey(benchmark::State& state) {
  mask(state, filled(key.substr(0, 11) + "#" + key.substr(7, 11) + "#"), key);
}
void TheKeyOverAndOver(benchmark::State& state) { mask(state, filled(key), key); }
void NearMissesOfACookieInCapitals(benchmark::State& state) {
  mask(state, filled("_GA=GA1.1.17#TOKEN=EYJHB#"), cookie);
}
void PlainTextAndAKey(benchmark::State& state) {
  mask(state, filled("Traceback (most recent call last): ValueError: нет доступа\n"), key);
}
void NearMissesOfAShortSecret(benchmark::State& state) { mask(state, filled("секре "), "секрет"); }

}  // namespace

BENCHMARK(NearMissesOfAKey)->Unit(benchmark::kMillisecond);
BENCHMARK(TheKeyOverAndOver)->Unit(benchmark::kMillisecond);
BENCHMARK(NearMissesOfACookieInCapitals)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainTextAndAKey)->Unit(benchmark::kMillisecond);
BENCHMARK(NearMissesOfAShortSecret)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
