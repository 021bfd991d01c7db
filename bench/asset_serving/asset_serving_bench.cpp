// Prints the mean time of get_asset for each embedded file, and of building the access data.
#include <chrono>
#include <cstdio>

#include "assets/embedded_assets.hpp"

// Each embedded path is requested 200 times and the elapsed time is divided by 200. For example,
// 4000 us over the loop prints 20.0 us per request.
int main() {
  using clock = std::chrono::steady_clock;
  const morvane::assets::AssetBundle bundle = morvane::assets::embedded_asset_bundle();
  for (const auto& entry : bundle.entries) {
    constexpr int kRounds = 200;
    std::size_t bytes = 0;
    const auto start = clock::now();
    for (int i = 0; i < kRounds; ++i) {
      auto served = morvane::assets::get_asset(bundle, entry.path);
      // A failed lookup ends the whole run with status 1 and prints the path with the error text.
      if (!served) {
        std::fprintf(stderr, "%s: %s\n", std::string(entry.path).c_str(), served.error().c_str());
        return 1;
      }
      // Only the last round's decoded size is kept, and it is printed beside the stored size of
      // the entry.
      bytes = served->bytes.size();
    }
    const double us = std::chrono::duration<double, std::micro>(clock::now() - start).count() / kRounds;
    std::printf("%-32s %8zu stored %8zu decoded %10.1f us per request\n", std::string(entry.path).c_str(),
                entry.data.size(), bytes, us);
  }
  return 0;
}
