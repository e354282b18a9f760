/*
 * Loads a VST3 binary, takes its plug-in factory and renders planar audio offline through the
 * first audio component. Vst3Module owns the library and the factory, so it must outlive every
 * object made from them. processThroughComponent receives that factory by reference, lends a
 * stack-held host context to the component and walks it through initialise, activate, process and
 * terminate. makeTestSignal supplies repeatable input for such a run. Failures travel as error
 * strings rather than exceptions.
 */
#pragma once

// A minimal VST3 host that talks to a module through its factory only, the way a DAW scanning
// and running it does. Shared by the Linux tests and the Windows console host, so that the two
// builds of the module are driven by exactly the same code.

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsthostapplication.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
 #include <windows.h>
#else
 #include <dlfcn.h>
#endif

namespace bathyra::testhost
{

// The 16 class-ID bytes of four 32-bit words in the order this platform's VST3 interfaces use.
inline std::vector<unsigned char> platformClassIdBytes (uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4)
{
    // INLINE_UID swaps bytes where the SDK is COM-compatible, as on Windows. A w1 of 0x01020304
    // starts the array with 04 03 02 01 there and with 01 02 03 04 elsewhere, so IDs must be
    // compared in this form and not as words.
    const Steinberg::TUID bytes = INLINE_UID (w1, w2, w3, w4);
    return { reinterpret_cast<const unsigned char*> (bytes), reinterpret_cast<const unsigned char*> (bytes) + 16 };
}

// The loaded module: entry point called on load, exit on unload.
class Vst3Module
{
public:
    // Stops at the first failing step and leaves its reason in `error`. The handle is kept even
    // then, because the destructor still has to unload the library.
    explicit Vst3Module (const std::string& moduleFile)
    {
       #if defined(_WIN32)
        handle = (void*) LoadLibraryA (moduleFile.c_str());
        if (handle == nullptr) { error = "LoadLibrary failed"; return; }
        auto init = (bool (*)()) (void*) GetProcAddress ((HMODULE) handle, "InitDll");
        if (init == nullptr || ! init()) { error = "InitDll failed"; return; }
        entryPoint = (GetFactoryProc) (void*) GetProcAddress ((HMODULE) handle, "GetPluginFactory");
       #else
        // RTLD_NOW makes an unresolved symbol fail here, with a dlerror text, instead of in the
        // middle of a later call. RTLD_LOCAL keeps the module's symbols from satisfying other
        // libraries.
        handle = dlopen (moduleFile.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) { error = dlerror(); return; }
        auto entry = (bool (*) (void*)) dlsym (handle, "ModuleEntry");
        // The Linux entry point takes the dlopen handle, unlike InitDll, which has no argument.
        if (entry == nullptr || ! entry (handle)) { error = "ModuleEntry failed"; return; }
        entryPoint = (GetFactoryProc) dlsym (handle, "GetPluginFactory");
       #endif
        // Set before the factory checks, so that a module whose entry succeeded gets its exit call
        // even when no factory could be had.
        entered = true;
        if (entryPoint == nullptr) { error = "GetPluginFactory not exported"; return; }
        factory = entryPoint();
        if (factory == nullptr) error = "GetPluginFactory returned null";
    }

    ~Vst3Module()
    {
        // The factory's code lives inside the module, so its reference goes first, then the
        // module's exit runs, and the library is unloaded last.
        if (factory != nullptr)
            factory->release();

        if (handle == nullptr)
            return;

       #if defined(_WIN32)
        if (entered)
            if (auto exitDll = (bool (*)()) (void*) GetProcAddress ((HMODULE) handle, "ExitDll"))
                exitDll();
        FreeLibrary ((HMODULE) handle);
       #else
        if (entered)
            if (auto moduleExit = (bool (*)()) dlsym (handle, "ModuleExit"))
                moduleExit();
        dlclose (handle);
       #endif
    }

    // A copy would release the factory and close the handle a second time.
    Vst3Module (const Vst3Module&) = delete;
    Vst3Module& operator= (const Vst3Module&) = delete;

    bool ok() const { return factory != nullptr; }
    const std::string& getError() const { return error; }
    // Borrowed: no reference is added, so the caller must not release it.
    Steinberg::IPluginFactory* getFactory() const { return factory; }

    // Asks the factory for another of its interfaces, for example a newer factory version. A
    // non-null result carries its own reference, which the caller must release before this module
    // is destroyed.
    template <typename Interface>
    Interface* query() const
    {
        void* obj = nullptr;
        if (factory == nullptr || factory->queryInterface (Interface::iid, &obj) != Steinberg::kResultOk)
            return nullptr;
        return static_cast<Interface*> (obj);
    }

private:
    using GetFactoryProc = Steinberg::IPluginFactory* (PLUGIN_API*)();
    void* handle = nullptr;
    GetFactoryProc entryPoint = nullptr;
    Steinberg::IPluginFactory* factory = nullptr;
    bool entered = false;
    std::string error;
};

// A host context that answers the name query and nothing else.
class MinimalHostApplication final : public Steinberg::Vst::IHostApplication
{
public:
    Steinberg::tresult PLUGIN_API getName (Steinberg::Vst::String128 name) override
    {
        const char* text = "Bathyra test host";
        // Widens each character to UTF-16, which is right for plain ASCII text only. The loop
        // stops before the terminator, so the next line writes it.
        for (int i = 0; text[i] != 0; ++i) name[i] = (Steinberg::Vst::TChar) text[i];
        name[std::strlen (text)] = 0;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API createInstance (Steinberg::TUID, Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kResultFalse;
    }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID queried, void** obj) override
    {
        // IHostApplication derives singly from FUnknown, so the same pointer serves both IDs.
        if (std::memcmp (queried, Steinberg::Vst::IHostApplication::iid, 16) == 0
            || std::memcmp (queried, Steinberg::FUnknown::iid, 16) == 0)
        {
            *obj = this;
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }

    // Lives on the stack of whoever runs the component; reference counts do not own it.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
};

// Creates the module's audio component (class 0 of category "Audio Module Class"), runs
// `input` (planar, `channels` channels) through it in blocks of `blockSize` at `sampleRate`,
// with the default settings, and returns the output. Empty on any failure; `error` says why.
inline std::vector<std::vector<float>> processThroughComponent (Steinberg::IPluginFactory& factory,
                                                                const std::vector<std::vector<float>>& input,
                                                                double sampleRate, int blockSize,
                                                                std::string& error)
{
    using namespace Steinberg;
    using namespace Steinberg::Vst;

    const int channels = (int) input.size();
    // The first channel sets the length for all, so the other channels must hold at least as many
    // samples.
    const int length = channels > 0 ? (int) input[0].size() : 0;

    PClassInfo info {};
    int32 componentIndex = -1;
    for (int32 i = 0; i < factory.countClasses(); ++i)
        if (factory.getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
        {
            componentIndex = i;
            // Leaving at the first match keeps `info` on that class; another pass would overwrite
            // the class ID used below.
            break;
        }

    if (componentIndex < 0) { error = "no audio component class"; return {}; }

    void* obj = nullptr;
    if (factory.createInstance (info.cid, IComponent::iid, &obj) != kResultOk || obj == nullptr)
    {
        error = "component not created";
        return {};
    }

    auto* component = static_cast<IComponent*> (obj);
    MinimalHostApplication hostApplication;
    std::vector<std::vector<float>> output;

    if (component->initialize (&hostApplication) == kResultOk)
    {
        void* processorObj = nullptr;
        if (component->queryInterface (IAudioProcessor::iid, &processorObj) == kResultOk)
        {
            auto* processor = static_cast<IAudioProcessor*> (processorObj);
            SpeakerArrangement arrangement = channels == 1 ? SpeakerArr::kMono : SpeakerArr::kStereo;
            ProcessSetup setup { kRealtime, kSample32, blockSize, sampleRate };

            // The order matters: buses are arranged and activated and the processing setup is
            // given while the component is still inactive, and setActive comes last. The chain
            // ends at the first refusal.
            if (processor->setBusArrangements (&arrangement, 1, &arrangement, 1) != kResultTrue)
                error = "bus arrangement refused";
            else if (component->activateBus (kAudio, kInput, 0, true) != kResultOk
                     || component->activateBus (kAudio, kOutput, 0, true) != kResultOk)
                error = "activateBus failed";
            else if (processor->setupProcessing (setup) != kResultOk)
                error = "setupProcessing failed";
            else if (component->setActive (true) != kResultOk)
                error = "setActive failed";
            else
            {
                processor->setProcessing (true);
                // Sized once before pointers into it are taken; resizing it during the loop would
                // leave them dangling.
                output.assign ((size_t) channels, std::vector<float> ((size_t) length, 0.0f));
                std::vector<std::vector<float>> inBlock ((size_t) channels, std::vector<float> ((size_t) blockSize));
                std::vector<float*> inPointers ((size_t) channels), outPointers ((size_t) channels);

                // `error` doubles as the stop flag, so the caller must pass it in empty, or no
                // block is run and the result is empty.
                for (int start = 0; start < length && error.empty(); start += blockSize)
                {
                    // The last block may be shorter: 1000 samples in blocks of 512 give 512 and
                    // then 488.
                    const int n = std::min (blockSize, length - start);
                    for (int c = 0; c < channels; ++c)
                    {
                        // The input is const but the bus wants writable pointers, so each block is
                        // copied. Output needs no copy, as its pointers advance through the final
                        // buffers.
                        std::memcpy (inBlock[(size_t) c].data(), input[(size_t) c].data() + start, sizeof (float) * (size_t) n);
                        inPointers[(size_t) c] = inBlock[(size_t) c].data();
                        outPointers[(size_t) c] = output[(size_t) c].data() + start;
                    }

                    AudioBusBuffers inBus {}, outBus {};
                    inBus.numChannels = channels;
                    inBus.channelBuffers32 = inPointers.data();
                    outBus.numChannels = channels;
                    outBus.channelBuffers32 = outPointers.data();

                    // Zeroing leaves the parameter changes, events and process context null, so
                    // nothing moves the component from its defaults.
                    ProcessData data {};
                    data.processMode = kRealtime;
                    data.symbolicSampleSize = kSample32;
                    data.numSamples = n;
                    data.numInputs = 1;
                    data.numOutputs = 1;
                    data.inputs = &inBus;
                    data.outputs = &outBus;

                    if (processor->process (data) != kResultOk)
                        error = "process failed";
                }

                // Undoes the start-up in reverse, also after a failed block.
                processor->setProcessing (false);
                component->setActive (false);
            }

            processor->release();
        }
        else
        {
            error = "no IAudioProcessor";
        }

        // Must come before the release, and while `hostApplication` is still alive, since the
        // component may hold a pointer to it.
        component->terminate();
    }
    else
    {
        error = "initialize failed";
    }

    component->release();
    // A failure part way discards the blocks already rendered.
    return error.empty() ? output : std::vector<std::vector<float>> {};
}

// Test signal both builds process: a deterministic mix of two sines and a pseudo-random
// (linear congruential) noise, identical on every platform.
inline std::vector<std::vector<float>> makeTestSignal (int channels, int length, double sampleRate)
{
    std::vector<std::vector<float>> signal ((size_t) channels, std::vector<float> ((size_t) length));
    // One sequence runs on through all channels, so each gets different noise, and changing
    // `length` changes the noise from the second channel on.
    uint32_t state = 12345u;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
        {
            // Relies on unsigned wrap-around at 32 bits: the first step turns 12345 into 87628868.
            state = state * 1664525u + 1013904223u;
            // Keeps the upper 24 bits and scales them to -1 up to but not including 1. That first
            // state gives 342300 / 16777216, so about -0.959.
            const double noise = ((double) (state >> 8) / 16777216.0) * 2.0 - 1.0;
            const double t = (double) i / sampleRate;
            // The first sine is 220 Hz in channel 0 and 330 Hz in channel 1, which exposes swapped
            // channels. The weights add up to 0.7, so the signal stays below full scale.
            signal[(size_t) c][(size_t) i] = (float) (0.4 * std::sin (2.0 * 3.141592653589793 * (220.0 + 110.0 * c) * t)
                                                      + 0.2 * std::sin (2.0 * 3.141592653589793 * 1760.0 * t)
                                                      + 0.1 * noise);
        }
    return signal;
}

} // namespace bathyra::testhost
