// Late host calls and slow blocks, told apart by whether a load overlapped them.

#include "core/CallbackTiming.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 240; // 5 ms

struct Call
{
    double start;                // seconds
    double processing;           // seconds the block takes
    bool loading = false;        // a load runs while it is called
    double loadEndBefore = -1.0; // when >= 0, a load ends this long before the call
};

struct TimingCase
{
    const char* name;
    std::vector<Call> calls;
    uint32_t lateDuringLoads, lateOtherwise;
};

void PrintTo(const TimingCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<Call> steady(double from, int count)
{
    std::vector<Call> calls;
    for (int i = 0; i < count; ++i)
        calls.push_back({from + i * 0.005, 0.0005});
    return calls;
}

std::vector<Call> operator+(std::vector<Call> a, const std::vector<Call>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class CallbackTimingCases : public ::testing::TestWithParam<TimingCase>
{
};

TEST_P(CallbackTimingCases, CountsLateCallsWhereTheyBelong)
{
    CallbackTiming timing;
    for (const auto& call : GetParam().calls)
    {
        if (call.loadEndBefore >= 0.0)
            timing.loadFinished(call.start - call.loadEndBefore);
        timing.blockStarted(call.start, blockSize, rate, call.loading);
        timing.blockFinished(call.start + call.processing);
    }
    const auto figures = timing.read();
    EXPECT_EQ(figures.blocks, GetParam().calls.size());
    EXPECT_EQ(figures.lateDuringLoads, GetParam().lateDuringLoads);
    EXPECT_EQ(figures.lateOtherwise, GetParam().lateOtherwise);
    EXPECT_NEAR(figures.periodMs, 5.0, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CallbackTimingCases,
    ::testing::Values(
        TimingCase{"OnTime", steady(0.0, 20), 0, 0},
        // Up to one and a half periods is jitter, not lateness.
        TimingCase{"Jitter", steady(0.0, 5) + steady(0.0274, 5), 0, 0},
        TimingCase{"LateWithoutLoad", steady(0.0, 5) + steady(0.030, 5), 0, 1},
        TimingCase{"LateWhileLoading",
                   steady(0.0, 5) + std::vector<Call>{{0.032, 0.0, true}} + steady(0.037, 3), 1, 0},
        // The whole load fell inside one wait: no block saw it running, the end time places it.
        TimingCase{"LoadInsideTheWait", steady(0.0, 5) + std::vector<Call>{{0.120, 0.0005, false, 0.010}}, 1,
                   0},
        // Just after a load, the old instrument is freed: still the load's doing.
        TimingCase{"JustAfterALoad",
                   steady(0.0, 5) + std::vector<Call>{{0.025, 0.0005, false, 0.004}} + steady(0.045, 2), 1,
                   0},
        // A load long gone does not take the blame.
        TimingCase{"LongAfterALoad",
                   steady(0.0, 50) + std::vector<Call>{{0.255, 0.0005, false, 0.200}} + steady(0.260, 2), 0,
                   1},
        // A host that stops calling for a while (device restart, transport) is not late.
        TimingCase{"HostPaused", steady(0.0, 5) + steady(3.0, 5), 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CallbackTiming, KeepsTheSlowestBlockAndTheLongestWait)
{
    CallbackTiming timing;
    const std::vector<Call> calls{{0.000, 0.001}, {0.005, 0.004}, {0.010, 0.002},
                                  {0.040, 0.001}, {0.045, 0.006}, {0.051, 0.001}};
    for (const auto& call : calls)
    {
        timing.blockStarted(call.start, blockSize, rate, false);
        timing.blockFinished(call.start + call.processing);
    }
    const auto figures = timing.read();
    EXPECT_NEAR(figures.worstBlockMs, 6.0, 1e-6);
    EXPECT_EQ(figures.overruns, 1u);
    EXPECT_NEAR(figures.worstLateGapMs, 30.0, 1e-6);
    const auto line = CallbackTiming::describe(figures);
    EXPECT_TRUE(line.contains("6 blocks of 5.00 ms")) << line;
    EXPECT_TRUE(line.contains("slowest processed in 6.00 ms, 1 longer than a block")) << line;
    EXPECT_TRUE(line.contains("late host calls: 0 during loads, 1 otherwise")) << line;
}
} // namespace
