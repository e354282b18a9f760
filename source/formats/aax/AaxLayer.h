#pragma once

// The host-facing interface of the AAX module: what a host asks the module to describe, and how
// it runs an instance. Plain C++ with no framework types, so that a host (or a test) can include
// it without the plug-in's dependencies. The host implements the description classes; the module
// implements the factory and the instances.

#include <cstdint>

namespace bathyra::aax
{

using Result = std::int32_t;

enum : Result
{
    success = 0,
    errorNullObject = -1,
    errorInvalidArgument = -2,
    errorUnsupportedLayout = -3,
    errorNotFound = -4,
    errorBufferTooSmall = -5,
    errorBusy = -6,
    errorInternal = -7
};

// Version of this interface, reported by ACFGetSDKVersion: major in the upper 16 bits. Minor 1
// added EffectInstance::getLatencySamples.
constexpr std::uint32_t interfaceVersion = 0x00010001u;

// Channel formats a host can offer for the main input and output.
enum class StemFormat : std::int32_t
{
    none = 0,
    mono,
    stereo,
    lcr,
    lcrs,
    quad,
    surround50,
    surround51,
    surround60,
    surround61,
    surround70Sdds,
    surround71Sdds,
    surround70,
    surround71,
    surround702,
    surround712,
    ambisonic1,
    ambisonic2,
    ambisonic3
};

enum class Property : std::int32_t
{
    manufacturerId,
    productId,
    nativePluginId,
    audioSuitePluginId,
    inputStemFormat,     // a StemFormat
    outputStemFormat,    // a StemFormat
    canBypass            // 0 or 1
};

// One processing configuration (an accepted input/output stem pair) of an effect.
class AlgorithmDescriptor
{
public:
    virtual Result setProperty (Property property, std::int32_t value) = 0;
    // channelMask: bit n set receives MIDI channel n + 1.
    virtual Result addMidiInputNode (const char* name, std::uint32_t channelMask) = 0;

protected:
    ~AlgorithmDescriptor() = default;
};

class EffectDescriptor
{
public:
    virtual Result addName (const char* name) = 0;
    virtual Result addCategory (std::uint32_t categoryBits) = 0;
    virtual Result setPageTable (const char* fileName) = 0;
    // The descriptor stays owned by the host; pass it back through addAlgorithm once filled in.
    virtual AlgorithmDescriptor* newAlgorithm() = 0;
    virtual Result addAlgorithm (AlgorithmDescriptor* algorithm) = 0;

protected:
    ~EffectDescriptor() = default;
};

class DescriptionCollection
{
public:
    virtual EffectDescriptor* newEffect() = 0;
    virtual Result addEffect (const char* identifier, EffectDescriptor* effect) = 0;
    virtual Result setManufacturerName (const char* name) = 0;
    virtual Result addPackageName (const char* name) = 0;
    virtual Result setPackageVersion (std::uint32_t version) = 0;

protected:
    ~DescriptionCollection() = default;
};

// One MIDI message of the block: up to three bytes at a sample position within the block.
struct MidiEvent
{
    std::int32_t sampleOffset;
    std::uint8_t size;
    std::uint8_t data[3];
};

// A running effect. All calls come from the host's main thread except process(), which comes
// from its audio thread and never overlaps another call on the same instance.
class EffectInstance
{
public:
    virtual std::int32_t getNumInputChannels() const = 0;
    virtual std::int32_t getNumOutputChannels() const = 0;

    // Parameters by their identifiers, as normalised values in [0, 1].
    virtual Result setParameter (const char* parameterId, float normalisedValue) = 0;
    virtual Result getParameter (const char* parameterId, float* normalisedValue) = 0;

    // Non-interleaved blocks; inputs and outputs may be the same buffers. A bypassed block passes
    // the input through the way the processor bypasses (with a processor that fades its own
    // bypass, the switch fades, and the input comes out delayed by the latency).
    virtual Result process (const float* const* inputs, float* const* outputs, std::int32_t numSamples,
                            const MidiEvent* events, std::int32_t numEvents, bool bypassed) = 0;

    // With data null, only *size is set. Otherwise fails with errorBufferTooSmall (and *size set)
    // when capacity is too small.
    virtual Result getState (void* data, std::uint32_t capacity, std::uint32_t* size) = 0;
    virtual Result setState (const void* data, std::uint32_t size) = 0;

    virtual void destroy() = 0;

    // The delay of the output against the input, in samples at the instance's rate, for the
    // host's delay compensation (the processor's reported latency).
    virtual std::int32_t getLatencySamples() const = 0;

protected:
    ~EffectInstance() = default;
};

class EffectFactory
{
public:
    virtual Result createInstance (StemFormat input, StemFormat output, double sampleRate,
                                   std::int32_t maximumBlockSize, EffectInstance** instance) = 0;

protected:
    ~EffectFactory() = default;
};

} // namespace bathyra::aax

#if defined(_WIN32)
 #define BATHYRA_AAX_EXPORT __declspec (dllexport)
#else
 #define BATHYRA_AAX_EXPORT __attribute__ ((visibility ("default")))
#endif

// The module's entry points. `host` identifies the calling host; the module does not use it.
extern "C"
{
    // Startup and shutdown are counted; the framework stays up while any startup, description or
    // instance is live.
    BATHYRA_AAX_EXPORT bathyra::aax::Result ACFStartup (void* host);
    BATHYRA_AAX_EXPORT bathyra::aax::Result ACFShutdown (void* host);
    // success when nothing of the module is in use any more.
    BATHYRA_AAX_EXPORT bathyra::aax::Result ACFCanUnloadNow (void* host);
    BATHYRA_AAX_EXPORT bathyra::aax::Result ACFGetSDKVersion (std::uint32_t* version);
    BATHYRA_AAX_EXPORT bathyra::aax::Result ACFRegisterPlugin (void* host, bathyra::aax::DescriptionCollection* collection);
    // The module's components by index: errorNotFound past the last one.
    BATHYRA_AAX_EXPORT bathyra::aax::Result ACFRegisterComponent (void* host, std::uint32_t index, const char** identifier);
    BATHYRA_AAX_EXPORT bathyra::aax::Result ACFGetClassFactory (void* host, const char* identifier, bathyra::aax::EffectFactory** factory);
}

namespace bathyra::aax
{
using StartupFunction = Result (*) (void*);
using ShutdownFunction = Result (*) (void*);
using CanUnloadNowFunction = Result (*) (void*);
using GetSdkVersionFunction = Result (*) (std::uint32_t*);
using RegisterPluginFunction = Result (*) (void*, DescriptionCollection*);
using RegisterComponentFunction = Result (*) (void*, std::uint32_t, const char**);
using GetClassFactoryFunction = Result (*) (void*, const char*, EffectFactory**);
} // namespace bathyra::aax
