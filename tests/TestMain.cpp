/*
 * Runs the tests with the framework's message manager alive from before the first one until after
 * the last.
 */
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace
{
// Processors and editors need the framework's message manager and timers.
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    // Shuts the framework down inside RUN_ALL_TESTS, not during static destruction, when
    // GoogleTest deletes the environment.
    void TearDown() override { initialiser.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new JuceEnvironment());
    return RUN_ALL_TESTS();
}
