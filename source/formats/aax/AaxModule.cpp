// Instances, their factory and the module's exported entry points.

#include "formats/aax/AaxPlugin.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>

namespace bathyra::aax
{

// Implements the module's side of the host interface: the exported entry points lead a host to one
// effect, whose factory builds running instances around a framework processor. ACFRegisterPlugin
// describes the effect, ACFGetClassFactory hands out the shared factory, and createInstance
// returns an instance that is already prepared to play. Audio then runs in place on the host's
// output buffers, while parameters and state go straight to the processor. This counter and the
// startup count together decide whether the module may be unloaded.
std::atomic<int> liveInstances { 0 };

namespace
{

// Room for this many three-byte events per block before the MIDI buffer would have to grow.
constexpr size_t reservedMidiEvents = 512;

// Owns one processor from creation to destroy(). Construction goes through create(), so a host
// never holds an instance whose layout was refused.
class Instance final : public EffectInstance
{
public:
    // Fails (returns null) when the processor rejects the layout.
    static Instance* create (StemFormat input, StemFormat output, double sampleRate, int maximumBlockSize)
    {
        // Held by a smart pointer until release(), so a refused layout runs the destructor and
        // lowers the live count again.
        std::unique_ptr<Instance> instance (new Instance());
        auto& processor = *instance->processor;

        juce::AudioProcessor::BusesLayout layout;
        if (! layoutForMainBuses (processor, channelSetFor (input), channelSetFor (output), layout)
            || ! processor.setBusesLayout (layout))
            return nullptr;

        // prepareToPlay does not record the rate and block size itself; without this call the
        // processor's own getters would not report them.
        processor.setRateAndBufferSizeDetails (sampleRate, maximumBlockSize);
        processor.prepareToPlay (sampleRate, maximumBlockSize);
        // The channel counts are read once the layout is set, as they depend on it; process()
        // relies on these copies.
        instance->numInputs = processor.getTotalNumInputChannels();
        instance->numOutputs = processor.getTotalNumOutputChannels();
        return instance.release();
    }

    ~Instance()
    {
        processor->releaseResources();
        // The processor is destroyed before the count drops, so ACFCanUnloadNow cannot report
        // success while its code is still running.
        processor.reset();
        --liveInstances;
    }

    std::int32_t getNumInputChannels() const override { return numInputs; }
    std::int32_t getNumOutputChannels() const override { return numOutputs; }

    Result setParameter (const char* parameterId, float normalisedValue) override
    {
        auto* parameter = findParameter (parameterId);
        if (parameter == nullptr)
            return errorNotFound;
        // NaN would pass through the clamp below, so it is refused here. Finite values out of
        // range are clamped instead: 1.2 becomes 1.0.
        if (! std::isfinite (normalisedValue))
            return errorInvalidArgument;
        parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, normalisedValue));
        return success;
    }

    Result getParameter (const char* parameterId, float* normalisedValue) override
    {
        if (normalisedValue == nullptr)
            return errorNullObject;
        auto* parameter = findParameter (parameterId);
        if (parameter == nullptr)
            return errorNotFound;
        *normalisedValue = parameter->getValue();
        return success;
    }

    Result process (const float* const* inputs, float* const* outputs, std::int32_t numSamples,
                    const MidiEvent* events, std::int32_t numEvents, bool bypassed) override
    {
        if (numSamples < 0 || numEvents < 0)
            return errorInvalidArgument;
        if ((numInputs > 0 && inputs == nullptr) || (numOutputs > 0 && outputs == nullptr) || (numEvents > 0 && events == nullptr))
            return errorNullObject;
        // Every channel pointer is checked before anything is written, so a rejected block leaves
        // the outputs untouched.
        for (int c = 0; c < numInputs; ++c)
            if (inputs[c] == nullptr)
                return errorNullObject;
        for (int c = 0; c < numOutputs; ++c)
            if (outputs[c] == nullptr)
                return errorNullObject;
        // An empty block ends here, and its events and bypass flag do not reach the processor.
        if (numSamples == 0)
            return success;

        // The processor works in place on the host's output buffers.
        for (int c = 0; c < numOutputs; ++c)
        {
            // Outputs without a matching input start silent. With one input and two outputs,
            // channel 0 gets the input and channel 1 is cleared. Buffers shared by input and
            // output need no copy.
            if (c >= numInputs)
                juce::FloatVectorOperations::clear (outputs[c], numSamples);
            else if (outputs[c] != inputs[c])
                std::memmove (outputs[c], inputs[c], sizeof (float) * (size_t) numSamples);
        }

        // Clearing keeps the storage reserved in the constructor, so refilling it does not
        // normally allocate on the audio thread.
        midi.clear();
        for (int i = 0; i < numEvents; ++i)
        {
            const auto& event = events[i];
            // Malformed events are dropped; addEvent itself drops bytes that are no message.
            if (event.size == 0 || event.size > 3 || event.sampleOffset < 0 || event.sampleOffset >= numSamples)
                continue;
            midi.addEvent (event.data, (int) event.size, event.sampleOffset);
        }

        // Wraps the host's channel pointers without copying, so what the processor writes is
        // already in the outputs.
        juce::AudioBuffer<float> buffer (outputs, numOutputs, numSamples);

        // As the framework's wrappers do: the callback lock guards against suspendProcessing. A
        // processor with a bypass parameter of its own is told the host's bypass through it (the
        // framework's AAX wrapper ties the master bypass to that parameter) and runs as usual.
        const juce::ScopedLock callbackLock (processor->getCallbackLock());
        auto* bypassParameter = processor->getBypassParameter();
        // The parameter is written only when its state differs from the flag: at 0.0 with bypassed
        // true it becomes 1.0, and later bypassed blocks leave it alone. Plain setValue is used,
        // so the host is not notified of its own change.
        if (bypassParameter != nullptr && (bypassParameter->getValue() >= 0.5f) != bypassed)
            bypassParameter->setValue (bypassed ? 1.0f : 0.0f);

        // A suspended processor is not called, and the block is silence rather than the input
        // copied above.
        if (processor->isSuspended())
            buffer.clear();
        else if (bypassed && bypassParameter == nullptr)
            processor->processBlockBypassed (buffer, midi);
        else
            processor->processBlock (buffer, midi);
        return success;
    }

    Result getState (void* data, std::uint32_t capacity, std::uint32_t* size) override
    {
        if (size == nullptr)
            return errorNullObject;
        juce::MemoryBlock state;
        processor->getStateInformation (state);
        if (state.getSize() > std::numeric_limits<std::uint32_t>::max())
            return errorInternal;
        *size = (std::uint32_t) state.getSize();
        // For a 300-byte state, a null data pointer yields size 300 and success, while a capacity
        // of 200 yields errorBufferTooSmall, also with size 300. The state is gathered afresh on
        // each call, so one that grew since the size query is caught by the capacity check.
        if (data == nullptr)
            return success;
        if (capacity < state.getSize())
            return errorBufferTooSmall;
        if (state.getSize() > 0)
            std::memcpy (data, state.getData(), state.getSize());
        return success;
    }

    Result setState (const void* data, std::uint32_t size) override
    {
        if (data == nullptr && size > 0)
            return errorNullObject;
        // The framework takes the size as a signed int, which a larger value would not fit.
        if (size > (std::uint32_t) std::numeric_limits<int>::max())
            return errorInvalidArgument;
        processor->setStateInformation (data, (int) size);
        return success;
    }

    // The interface's destructor is protected, so this is how a host ends an instance; the pointer
    // is invalid afterwards.
    void destroy() override { delete this; }

    std::int32_t getLatencySamples() const override { return processor->getLatencySamples(); }

private:
    Instance() : processor (createProcessor())
    {
        if (processor == nullptr)
            throw std::runtime_error ("no processor");
        // Counted only once a processor exists: a constructor that throws runs no destructor, so
        // an earlier increment would never be undone.
        ++liveInstances;
        // A three-byte event takes nine bytes in the buffer, with its position and length, so 16
        // bytes per event leaves slack: 8192 in all.
        midi.ensureSize (reservedMidiEvents * 16);
    }

    // Searches linearly for an exact match; parameters that carry no identifier are skipped.
    juce::AudioProcessorParameter* findParameter (const char* parameterId) const
    {
        if (parameterId == nullptr)
            return nullptr;
        for (auto* parameter : processor->getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
                if (withId->paramID == parameterId)
                    return parameter;
        return nullptr;
    }

    // Keeps the framework up for as long as the instance lives; declared first, destroyed last.
    const juce::ScopedJuceInitialiser_GUI framework;
    std::unique_ptr<juce::AudioProcessor> processor;
    juce::MidiBuffer midi;
    int numInputs = 0, numOutputs = 0;
};

class Factory final : public EffectFactory
{
public:
    Result createInstance (StemFormat input, StemFormat output, double sampleRate,
                           std::int32_t maximumBlockSize, EffectInstance** instance) override
    {
        if (instance == nullptr)
            return errorNullObject;
        *instance = nullptr;
        if (! (std::isfinite (sampleRate) && sampleRate > 0.0) || maximumBlockSize <= 0)
            return errorInvalidArgument;
        // channelSetFor gives a disabled set both for none and for unknown values. Only none is a
        // legitimate request for no bus, so other disabled results are refused.
        if (channelSetFor (input).isDisabled() && input != StemFormat::none)
            return errorUnsupportedLayout;
        if (channelSetFor (output).isDisabled() && output != StemFormat::none)
            return errorUnsupportedLayout;

        *instance = Instance::create (input, output, sampleRate, maximumBlockSize);
        return *instance != nullptr ? success : errorUnsupportedLayout;
    }
};

// Guards both the count and the framework holder below, so that they change together.
std::mutex startupLock;
int startupCount = 0;
std::unique_ptr<juce::ScopedJuceInitialiser_GUI> startupFramework;

// Nothing thrown inside the module crosses into the host.
template <typename Function>
Result guarded (Function&& function) noexcept
{
    try
    {
        return function();
    }
    catch (...)
    {
        return errorInternal;
    }
}

} // namespace

EffectFactory& effectFactory()
{
    // Built on first use and kept by the module; the factory has no state, so all callers can
    // share it.
    static Factory factory;
    return factory;
}

} // namespace bathyra::aax

using namespace bathyra::aax;

extern "C"
{

Result ACFStartup (void*)
{
    return guarded ([] {
        const std::lock_guard<std::mutex> lock (startupLock);
        // Only the step from 0 to 1 brings the framework up; a second startup just raises the
        // count to 2.
        if (startupCount++ == 0)
            startupFramework = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        return success;
    });
}

Result ACFShutdown (void*)
{
    return guarded ([] {
        const std::lock_guard<std::mutex> lock (startupLock);
        // A shutdown without a matching startup is refused, which keeps the count from going
        // negative.
        if (startupCount == 0)
            return errorInvalidArgument;
        // After two startups, the first shutdown leaves 1 and the second releases the framework.
        // Live instances hold it up through their own initialiser.
        if (--startupCount == 0)
            startupFramework.reset();
        return success;
    });
}

Result ACFCanUnloadNow (void*)
{
    const std::lock_guard<std::mutex> lock (startupLock);
    return startupCount == 0 && liveInstances.load() == 0 ? success : errorBusy;
}

Result ACFGetSDKVersion (std::uint32_t* version)
{
    if (version == nullptr)
        return errorNullObject;
    *version = interfaceVersion;
    return success;
}

Result ACFRegisterPlugin (void*, DescriptionCollection* collection)
{
    if (collection == nullptr)
        return errorNullObject;
    return guarded ([collection] { return describeEffect (*collection); });
}

Result ACFRegisterComponent (void*, std::uint32_t index, const char** identifier)
{
    if (identifier == nullptr)
        return errorNullObject;
    *identifier = nullptr;
    // The effect is the module's only component.
    if (index != 0)
        return errorNotFound;
    *identifier = effectIdentifier();
    return success;
}

Result ACFGetClassFactory (void*, const char* identifier, EffectFactory** factory)
{
    if (identifier == nullptr || factory == nullptr)
        return errorNullObject;
    *factory = nullptr;
    // The output is already null here, so a host that ignores the error is not left with a stale
    // pointer.
    if (std::strcmp (identifier, effectIdentifier()) != 0)
        return errorNotFound;
    *factory = &effectFactory();
    return success;
}

} // extern "C"

#if defined(_WIN32)
 #include <windows.h>
// The module's own handle, so that the framework finds the module file (and the skin beside it).
extern "C" BOOL WINAPI DllMain (HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        juce::Process::setCurrentModuleInstanceHandle (instance);
    return TRUE;
}
#endif
