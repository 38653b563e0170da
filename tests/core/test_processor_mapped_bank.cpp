// SoundFont samples played from a map of the bank's file: shared between processors, and safe when the file
// changes on disk while a note plays.

#include "engine/MappedFile.h"
#include "engine/Retirement.h"
#include "engine/SharedSamplePools.h"
#include "support/ProcessorRig.h"
#include "support/Sf2Writer.h"
#include "support/SfzFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include <signal.h>
#include <unistd.h>

namespace
{
using proctest::ProcessorRig;

// A sine of 441 Hz over two seconds, looping whole: a held note keeps reading every page of its samples.
std::vector<uint8_t> longLoopBank()
{
    constexpr uint32_t frames = 88200;
    return sf2test::Sf2Writer::singleSine(frames, 60, 441.0, 44100, 0, frames).bytes();
}

juce::File writeBank(const juce::File& file, const std::vector<uint8_t>& bytes)
{
    EXPECT_TRUE(sf2test::writeBytes(file.getFullPathName().toStdString(), bytes));
    return file;
}

// How many maps of `file` this process holds.
int mapsOf(const juce::File& file)
{
    std::ifstream maps("/proc/self/maps");
    const std::string path = file.getFullPathName().toStdString();
    int count = 0;
    for (std::string line; std::getline(maps, line);)
        if (line.find(path) != std::string::npos)
            ++count;
    return count;
}

bool allFinite(const juce::AudioBuffer<float>& buffer, int start)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = start; i < buffer.getNumSamples(); ++i)
            if (!std::isfinite(buffer.getSample(c, i)))
                return false;
    return true;
}

double rmsFrom(const ProcessorRig& rig, int start, int count)
{
    return rig.recorded.getRMSLevel(0, start, count);
}

juce::MidiMessage noteOn()
{
    return juce::MidiMessage::noteOn(1, 60, (juce::uint8)100);
}

void (*busErrorHandler())(int)
{
    struct sigaction now = {};
    sigaction(SIGBUS, nullptr, &now);
    return now.sa_handler;
}
} // namespace

// Two processors loading one bank share one map of it, which goes when the last of them lets it go, and with
// it the bus-error handler the maps need.
TEST(MappedBank, TwoProcessorsShareOneMap)
{
    sfzfixtures::TempFolder temp;
    const auto file = writeBank(temp.file("shared.sf2"), longLoopBank());
    const int poolsBefore = SharedSamplePools::liveCount();
    const auto handlerBefore = busErrorHandler();
    juce::String error;
    {
        ProcessorRig first, second;
        ASSERT_TRUE(first.load(file, error)) << error;
        ASSERT_TRUE(second.load(file, error)) << error;
        EXPECT_EQ(SharedSamplePools::liveCount(), poolsBefore + 1);
        EXPECT_EQ(mapsOf(file), 1);

        first.play(4410, {noteOn()});
        second.play(4410, {noteOn()});
        first.play(8820);
        EXPECT_GT(rmsFrom(first, 2205, 2205), 0.1);
        EXPECT_GT(rmsFrom(second, 2205, 2205), 0.1);
        EXPECT_EQ(first.recorded.getSample(0, 3000), second.recorded.getSample(0, 3000));
    }
    Retirement::waitUntilFreed();
    EXPECT_EQ(SharedSamplePools::liveCount(), poolsBefore);
    EXPECT_EQ(mapsOf(file), 0);
    if (poolsBefore == 0)
    {
        EXPECT_EQ(busErrorHandler(), handlerBefore);
    }
}

// A note plays on while its bank's file is cut short, rewritten or replaced: a file replaced by rename keeps
// its old pages in the map, so the note plays on; pages cut away from the file read as silence instead of
// ending the process.
TEST(MappedBank, ABankChangedOnDiskWhileANotePlaysNeverEndsTheProcess)
{
    enum class Change
    {
        truncateToNothing,
        truncateToHalf,
        rewriteInPlace,
        replaceByRename
    };
    struct Case
    {
        const char* name;
        Change change;
        bool playsOn; // the tail keeps its level
        bool silent;  // the tail is silent
    };
    const Case cases[] = {
        {"cut to nothing", Change::truncateToNothing, false, true},
        {"cut to half", Change::truncateToHalf, false, false},
        {"rewritten in place, shorter", Change::rewriteInPlace, false, false},
        {"replaced by rename", Change::replaceByRename, true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        sfzfixtures::TempFolder temp;
        const auto bytes = longLoopBank();
        const auto file = writeBank(temp.file("bank.sf2"), bytes);
        ProcessorRig rig;
        juce::String error;
        ASSERT_TRUE(rig.load(file, error)) << error;
        ASSERT_EQ(mapsOf(file), 1);
        rig.play(8820, {noteOn()});
        const double before = rmsFrom(rig, 4410, 4410);
        ASSERT_GT(before, 0.1);

        const int faultsBefore = MappedFile::repairedFaults();
        const auto path = file.getFullPathName().toStdString();
        switch (c.change)
        {
        case Change::truncateToNothing:
            ASSERT_EQ(truncate(path.c_str(), 0), 0);
            break;
        case Change::truncateToHalf:
            ASSERT_EQ(truncate(path.c_str(), (off_t)bytes.size() / 2), 0);
            break;
        case Change::rewriteInPlace:
            ASSERT_TRUE(sf2test::writeBytes(path, sf2test::Sf2Writer::singleSine(441, 60, 882.0).bytes()));
            break;
        case Change::replaceByRename:
        {
            const auto other = writeBank(temp.file("other.sf2"), sf2test::Sf2Writer::singleSine(441, 60).bytes());
            ASSERT_EQ(std::rename(other.getFullPathName().toRawUTF8(), path.c_str()), 0);
            break;
        }
        }

        // Two more seconds: the loop passes over every page of the sample at least once.
        const int changedAt = rig.recorded.getNumSamples();
        rig.play(88200 + 8820);
        EXPECT_TRUE(allFinite(rig.recorded, changedAt));
        const double tail = rmsFrom(rig, rig.recorded.getNumSamples() - 4410, 4410);
        if (c.playsOn)
        {
            EXPECT_NEAR(tail, before, 0.1 * before);
            EXPECT_EQ(MappedFile::repairedFaults(), faultsBefore);
        }
        else
        {
            EXPECT_GT(MappedFile::repairedFaults(), faultsBefore);
        }
        if (c.silent)
        {
            EXPECT_LT(tail, 1e-6);
        }
    }
}
