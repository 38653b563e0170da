#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

// Every test process runs with a private home and data folders, so no test ever touches the real ones,
// and with an update endpoint that keeps every check off the network.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);

    // A test that starts a second process of itself hands it its own home, so both share one library.
    const auto* sharedHome = std::getenv("SONDREL_CHILD_HOME");
    auto home = sharedHome != nullptr
                    ? juce::File(sharedHome)
                    : juce::File::getSpecialLocation(juce::File::tempDirectory)
                          .getChildFile("sondrel-test-home-" + juce::String(juce::Random::getSystemRandom().nextInt64()));
    home.createDirectory();
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv("XDG_CONFIG_HOME", home.getChildFile(".config").getFullPathName().toRawUTF8(), 1);
    setenv("XDG_DATA_HOME", home.getChildFile(".local/share").getFullPathName().toRawUTF8(), 1);
    // An update check started by any test reads a local file that is not there instead of the network.
    setenv("TALLOWMERE_VERSION_URL", home.getChildFile("no-version-endpoint.json").getFullPathName().toRawUTF8(), 1);
    unsetenv("TALLOWMERE_UPDATE_CHECK_INTERVAL_MS");

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    if (sharedHome == nullptr)
        home.deleteRecursively();
    return result;
}
