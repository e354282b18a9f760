// What every format wrapper creates for a plug-in instance: the processor, with the editor it
// opens for the host.
#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CNBathyraAudioProcessor (CNBathyraAudioProcessorEditor::create);
}
