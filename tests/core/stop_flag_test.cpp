#include <gtest/gtest.h>

#include "browser/emit_log.hpp"
#include "browser/stop_flag.hpp"
#include "core/runtime.hpp"
#include "support/recording_app.hpp"

namespace morvane {
namespace {

// One process-wide slot: these cases run in order in one test so that "empty" is really empty.
TEST(StopFlagSlot, EmptyThenPublishedThenReplaced) {
  AppState state;
  state.stop_flag->store(true);  // a stop before anything was published reaches no wait
  EXPECT_FALSE(is_stop_requested());

  state.stop_flag->store(false);
  reset_stop_flag(state.stop_flag);
  EXPECT_FALSE(is_stop_requested());
  state.stop_flag->store(true);
  EXPECT_TRUE(is_stop_requested());

  // Publishing again replaces the reference and releases the previous one.
  auto other = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<std::atomic<bool>> watch = other;
  reset_stop_flag(other);
  EXPECT_FALSE(is_stop_requested());
  reset_stop_flag(state.stop_flag);
  other.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(is_stop_requested());
  state.stop_flag->store(false);
  EXPECT_FALSE(is_stop_requested());
}

class RefusingApp final : public AppHandle {
 public:
  bool emit(std::string_view, const nlohmann::json&) override { throw std::runtime_error("no window"); }
};

TEST(EmitLog, SendsTheLineAsAJsonStringAndIgnoresFailures) {
  testing::RecordingApp app;
  emit_log(app, "Logging in...");
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].first, "log");
  EXPECT_EQ(app.events()[0].second, nlohmann::json("Logging in..."));

  RefusingApp refusing;
  EXPECT_NO_THROW(emit_log(refusing, "lost"));
}

TEST(Runtime, SleepUsesTheMonotonicTimerAndBlockOnReturnsTheValue) {
  Runtime runtime(2);
  auto start = std::chrono::steady_clock::now();
  int value = runtime.block_on([]() -> Task<int> {
    co_await sleep_for(std::chrono::milliseconds(50));
    co_return 7;
  }());
  EXPECT_EQ(value, 7);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace morvane
