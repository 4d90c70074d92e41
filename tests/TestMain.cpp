#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// Parameter trees, editors and plug-in hosting need the framework's message
// manager; this thread plays the message thread for every test.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
