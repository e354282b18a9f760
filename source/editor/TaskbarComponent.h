#pragma once

#include "editor/LookAndFeels.h"
#include "state/PresetManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// The preset strip: menu, save, the preset drop-down, previous and next. It draws nothing of its
// own; the skin shows the icons and the drop-down's white text is the only thing painted here.
class TaskbarComponent : public juce::Component
{
public:
    enum MenuItem
    {
        loadPresetItem = 1,
        resetToDefaultItem = 2,
        midiLearnItem = 3,
        clearMidiMappingsItem = 4
    };

    static constexpr float designWidth = 524.4f;
    static constexpr float designHeight = 43.7f;

    explicit TaskbarComponent (PluginState& state);
    ~TaskbarComponent () override;

    void resized () override;

    void setLookAndFeelScale (float scale);
    void refreshPresetDisplay ();

    // The menu the menu button shows, and what a chosen item does (0 is a dismissed menu).
    juce::PopupMenu createMenu ();
    void handleMenuResult (int result);

    juce::ComboBox& getPresetBox () noexcept { return presetBox; }
    juce::TextButton& getMenuButton () noexcept { return menuButton; }
    juce::TextButton& getSaveButton () noexcept { return saveButton; }
    juce::TextButton& getPreviousButton () noexcept { return previousButton; }
    juce::TextButton& getNextButton () noexcept { return nextButton; }
    PresetManager& getPresetManager () noexcept { return *presetManager; }

    std::function<void ()> onMidiLearn;
    std::function<void ()> onClearMidiMappings;

private:
    void showMenu ();
    void openLoadDialog ();
    void openSaveDialog ();

    std::unique_ptr<PresetManager> presetManager;
    juce::TextButton menuButton;
    juce::TextButton saveButton;
    juce::ComboBox presetBox;
    juce::TextButton previousButton;
    juce::TextButton nextButton;
    std::unique_ptr<BurgerMenuButtonLookAndFeel> menuButtonLookAndFeel;
    std::unique_ptr<PresetSaveButtonLookAndFeel> saveButtonLookAndFeel;
    std::unique_ptr<PresetDropdownLookAndFeel> dropdownLookAndFeel;
    std::unique_ptr<PresetNavButtonLookAndFeel> navButtonLookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TaskbarComponent)
};
