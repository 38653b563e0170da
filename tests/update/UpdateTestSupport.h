/*
 * A fixture for the update-check tests that isolates each test's environment and cache file. SetUp
 * saves the endpoint and interval variables, clears the interval, deletes the cache and makes a
 * fresh temporary folder for answer files. TearDown joins any leftover workers before it restores
 * the variables and removes the cache and the folder. Helpers point the check at an endpoint,
 * write answer bodies into the folder, and build or compare a known earlier cache.
 */
#pragma once

#include "support/MessagePump.h"
#include "update/UpdateCheck.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

// Each test starts with no cache file and the two variables as the test main left them, and puts them back.
class UpdateCheckTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // An unset variable is saved as empty, and restore() then unsets it, so an empty value and
        // an unset one come back the same way.
        savedUrl = juce::SystemStats::getEnvironmentVariable(UpdateCheck::versionUrlVariable, {});
        savedInterval = juce::SystemStats::getEnvironmentVariable(UpdateCheck::intervalVariable, {});
        ::unsetenv(UpdateCheck::intervalVariable);
        UpdateCheck::getCacheFile().deleteFile();
        // A random hex suffix keeps the folders of separate test processes apart.
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("sondrel-update-" +
                                   juce::String::toHexString(juce::Random::getSystemRandom().nextInt64()));
        folder.createDirectory();
    }

    void TearDown() override
    {
        // Workers read the environment: none may still run when it changes.
        UpdateCheck::inFlightReaper().joinAll();
        restore(UpdateCheck::versionUrlVariable, savedUrl);
        restore(UpdateCheck::intervalVariable, savedInterval);
        UpdateCheck::getCacheFile().deleteFile();
        folder.deleteRecursively();
    }

    static void restore(const char* name, const juce::String& value)
    {
        if (value.isEmpty())
            ::unsetenv(name);
        else
            ::setenv(name, value.toRawUTF8(), 1);
    }

    static void setEndpoint(const juce::String& address)
    {
        ::setenv(UpdateCheck::versionUrlVariable, address.toRawUTF8(), 1);
    }

    // Returns the file so its full path can go straight to setEndpoint. An existing file with the
    // same name is overwritten.
    juce::File writeAnswerFile(const juce::String& name, const std::string& body) const
    {
        const auto file = folder.getChildFile(name);
        file.replaceWithData(body.data(), body.size());
        return file;
    }

    // A remembered result from an earlier check, to see what a failed check keeps.
    static UpdateCheck::Cache earlierResult()
    {
        UpdateCheck::Cache cache;
        cache.lastCheckedAtMs = 1000;
        cache.updateAvailable = true;
        cache.remoteVersion = "0.5.9";
        cache.notes = "Earlier notes";
        cache.downloadUrl = "https://sondrel.example.com/earlier";
        return cache;
    }

    static void expectEarlierResultWithNewTime(const UpdateCheck::Cache& cache, juce::int64 notBefore)
    {
        const auto earlier = earlierResult();
        // Only the time may change, and only to notBefore or later. Every other field must equal
        // the earlier result.
        EXPECT_GE(cache.lastCheckedAtMs, notBefore);
        EXPECT_EQ(cache.updateAvailable, earlier.updateAvailable);
        EXPECT_EQ(cache.remoteVersion, earlier.remoteVersion);
        EXPECT_EQ(cache.notes, earlier.notes);
        EXPECT_EQ(cache.downloadUrl, earlier.downloadUrl);
    }

    juce::String savedUrl;
    juce::String savedInterval;
    juce::File folder;
};
