/*
 * Lays out five controls over the skin's preset strip and turns their clicks into calls on the
 * PresetManager it owns. The arrows, the drop-down, the reset item and both file dialogs follow
 * the same path: change the preset through the manager, then call refreshPresetDisplay to rebuild
 * the box from the manager's state. The MIDI items go out through the two callbacks instead. The
 * menu and the dialogs are asynchronous, so their results may arrive after the component is gone
 * and are delivered through a SafePointer.
 */
#include "editor/TaskbarComponent.h"

#include <cmath>

namespace
{
struct ChildSpan
{
    // Horizontal place in design units, out of designWidth. The spans run from left to right
    // across the strip, and the last one ends at 484.8 + 39.6 = 524.4, the full width.
    float x, width;
};

constexpr ChildSpan menuSpan{ 0.0f, 45.6f };
constexpr ChildSpan saveSpan{ 45.7f, 36.0f };
constexpr ChildSpan boxSpan{ 81.7f, 361.8f };
constexpr ChildSpan previousSpan{ 443.4f, 41.3f };
constexpr ChildSpan nextSpan{ 484.8f, 39.6f };

// Halves go to the even neighbour under the default rounding mode, so 2.5 gives 2 and 3.5 gives 4.
int roundToEven (float value) noexcept
{
    return (int)std::nearbyint (value);
}

// A dialog is kept alive by its own completion callback until that has run; it is dropped from a
// later message, because the chooser cannot be destroyed from inside its own callback.
void releaseAfterCallback (std::shared_ptr<juce::FileChooser> chooser)
{
    // The lambda does nothing when it runs; destroying it afterwards drops the pointer it carries.
    juce::MessageManager::callAsync ([dropped = std::move (chooser)] {});
}
} // namespace

TaskbarComponent::TaskbarComponent (PluginState& state)
{
    presetManager = std::make_unique<PresetManager> (state);
    // Comes before the refreshPresetDisplay call at the end of the constructor, so the box opens
    // showing the restored preset.
    presetManager->restorePresetIndex (presetManager->getStoredPresetIndex ());

    menuButtonLookAndFeel = std::make_unique<BurgerMenuButtonLookAndFeel> ();
    saveButtonLookAndFeel = std::make_unique<PresetSaveButtonLookAndFeel> ();
    dropdownLookAndFeel = std::make_unique<PresetDropdownLookAndFeel> ();
    navButtonLookAndFeel = std::make_unique<PresetNavButtonLookAndFeel> ();

    menuButton.setLookAndFeel (menuButtonLookAndFeel.get ());
    saveButton.setLookAndFeel (saveButtonLookAndFeel.get ());
    presetBox.setLookAndFeel (dropdownLookAndFeel.get ());
    previousButton.setLookAndFeel (navButtonLookAndFeel.get ());
    nextButton.setLookAndFeel (navButtonLookAndFeel.get ());

    for (auto* child :
         std::initializer_list<juce::Component*>{ &menuButton, &saveButton, &presetBox, &previousButton, &nextButton })
        child->setMouseCursor (juce::MouseCursor::PointingHandCursor);

    menuButton.onClick = [this] { showMenu (); };
    saveButton.onClick = [this] { openSaveDialog (); };
    presetBox.onChange = [this]
    {
        const int position = presetBox.getSelectedItemIndex ();
        // The index is -1 when the box shows text that is not one of its items, as
        // refreshPresetDisplay leaves it for a negative preset index; there is nothing to load
        // then.
        if (position >= 0)
        {
            presetManager->loadPreset (position);
            refreshPresetDisplay ();
        }
    };
    previousButton.onClick = [this]
    {
        presetManager->previousPreset ();
        refreshPresetDisplay ();
    };
    nextButton.onClick = [this]
    {
        presetManager->nextPreset ();
        refreshPresetDisplay ();
    };

    for (auto* child :
         std::initializer_list<juce::Component*>{ &menuButton, &saveButton, &presetBox, &previousButton, &nextButton })
        addAndMakeVisible (child);

    refreshPresetDisplay ();
}

// The look-and-feel objects are declared after the controls and so are destroyed before them.
// Detaching them here keeps the controls from pointing at a deleted object while they are torn
// down.
TaskbarComponent::~TaskbarComponent ()
{
    for (auto* child :
         std::initializer_list<juce::Component*>{ &menuButton, &saveButton, &presetBox, &previousButton, &nextButton })
        child->setLookAndFeel (nullptr);
}

// Position and width are scaled and rounded separately. At a width of 524, sx is about 0.9992: the
// drop-down starts at 81.64, rounded to 82, and its width of 361.52 becomes 362. Vertically each
// child fills the strip.
void TaskbarComponent::resized ()
{
    const float sx = (float)getWidth () / designWidth;
    const float sy = (float)getHeight () / designHeight;
    const int height = roundToEven (designHeight * sy);

    const auto place = [&] (juce::Component& child, ChildSpan span)
    { child.setBounds (roundToEven (span.x * sx), 0, roundToEven (span.width * sx), height); };

    place (menuButton, menuSpan);
    place (saveButton, saveSpan);
    place (presetBox, boxSpan);
    place (previousButton, previousSpan);
    place (nextButton, nextSpan);
}

// The save and arrow looks take no scale. The popup from createMenu uses the same look-and-feel
// object as the menu button.
void TaskbarComponent::setLookAndFeelScale (float scale)
{
    menuButtonLookAndFeel->setScale (scale);
    dropdownLookAndFeel->setScale (scale);
}

// Nothing here may notify: a change message would run presetBox.onChange, which loads a preset and
// calls this method again.
void TaskbarComponent::refreshPresetDisplay ()
{
    presetBox.clear (juce::dontSendNotification);

    const auto names = presetManager->getPresetNames ();
    // Item IDs are the preset index plus one, because a combo box reserves ID 0 for "nothing
    // selected". Preset 0 is therefore item 1, and the selection below adds the same one. A preset
    // with an empty name gets no item, but the IDs of those after it do not shift.
    for (int p = 0; p < names.size (); ++p)
        if (names[p].isNotEmpty ())
            presetBox.addItem (names[p], p + 1);

    const int current = presetManager->getCurrentPresetIndex ();
    if (current >= 0)
        presetBox.setSelectedId (current + 1, juce::dontSendNotification);
    else
        presetBox.setText (presetManager->getCurrentPresetName (), juce::dontSendNotification);
}

juce::PopupMenu TaskbarComponent::createMenu ()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (menuButtonLookAndFeel.get ());
    menu.addItem (loadPresetItem, "Load Preset...");
    menu.addItem (resetToDefaultItem, "Reset to Default");
    menu.addSeparator ();
    menu.addItem (midiLearnItem, "MIDI Learn...");
    menu.addItem (clearMidiMappingsItem, "Clear All MIDI Mappings");
    return menu;
}

void TaskbarComponent::handleMenuResult (int result)
{
    switch (result)
    {
    case loadPresetItem:
        openLoadDialog ();
        break;
    case resetToDefaultItem:
        presetManager->resetToDefault ();
        refreshPresetDisplay ();
        break;
    case midiLearnItem:
        // The owner may leave either MIDI callback unset, and the item then does nothing.
        if (onMidiLearn)
            onMidiLearn ();
        break;
    case clearMidiMappingsItem:
        if (onClearMidiMappings)
            onClearMidiMappings ();
        break;
    default:
        break;
    }
}

void TaskbarComponent::showMenu ()
{
    juce::Component::SafePointer<TaskbarComponent> safeThis (this);
    createMenu ().showMenuAsync (juce::PopupMenu::Options ().withTargetComponent (&menuButton),
                                 [safeThis] (int result)
                                 {
                                     if (safeThis != nullptr)
                                         safeThis->handleMenuResult (result);
                                 });
}

void TaskbarComponent::openLoadDialog ()
{
    auto chooser = std::make_shared<juce::FileChooser> ("Load Preset", presetManager->getPresetDirectory (),
                                                        "*" + presetManager->getPresetFileExtension ());
    juce::Component::SafePointer<TaskbarComponent> safeThis (this);
    // The callback holds a shared pointer to its own chooser, since the local one is gone as soon
    // as this method returns. It is mutable so that the pointer can be moved out.
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [safeThis, keepAlive = chooser] (const juce::FileChooser& fc) mutable
                          {
                              // Done before the early return, so the chooser is also handed on
                              // after a cancelled dialog or when the component is gone. `fc` stays
                              // valid below, because the queued message cannot run until this
                              // callback has returned.
                              releaseAfterCallback (std::move (keepAlive));
                              const auto file = fc.getResult ();
                              // A cancelled dialog gives an empty path; a folder or a name with no
                              // file behind it is turned away as well.
                              if (safeThis == nullptr || file.getFullPathName ().isEmpty () || !file.existsAsFile ())
                                  return;
                              safeThis->presetManager->loadPresetFromFile (file);
                              safeThis->refreshPresetDisplay ();
                          });
}

void TaskbarComponent::openSaveDialog ()
{
    auto chooser = std::make_shared<juce::FileChooser> ("Save Preset", presetManager->getPresetDirectory (),
                                                        "*" + presetManager->getPresetFileExtension ());
    juce::Component::SafePointer<TaskbarComponent> safeThis (this);
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                          [safeThis, keepAlive = chooser] (const juce::FileChooser& fc) mutable
                          {
                              releaseAfterCallback (std::move (keepAlive));
                              const auto file = fc.getResult ();
                              // Unlike loading, this does not ask for an existing file, since
                              // saving may create a new one.
                              if (safeThis == nullptr || file.getFullPathName ().isEmpty ())
                                  return;
                              safeThis->presetManager->savePresetToFile (file);
                              safeThis->refreshPresetDisplay ();
                          });
}
