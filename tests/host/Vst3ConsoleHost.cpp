// A console VST3 host for the Windows build, run under wine by the host-level tests:
//   bathyra-vst3-host <module> list              prints one line per factory class
//   bathyra-vst3-host <module> process <out>     runs the shared test signal through the component
//                                                 and writes the output as raw 32-bit floats, planar
//   bathyra-vst3-host <module> editor <out.bmp>  opens the editor in a window of this host at its
//                                                 own size, lets it draw, and writes what the window
//                                                 shows as a 24-bit BMP

#include "DirectVst3Host.h"

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <cstdio>
#include <vector>

namespace
{
using namespace Steinberg;

// Drains the thread's queue, sleeps, and repeats until the time is up. Paint and timer messages
// reach a window only when its own thread dispatches them, so a plain Sleep here would leave the
// editor undrawn.
void pumpMessages (DWORD milliseconds)
{
    const auto end = GetTickCount() + milliseconds;
    while (GetTickCount() < end)
    {
        MSG message;
        while (PeekMessageA (&message, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage (&message);
            DispatchMessageA (&message);
        }
        Sleep (10);
    }
}

// Expects bgr to hold rows already in file order, bottom row first and padded to rowBytes, because
// the buffer is written out unchanged. Returns false if the file can't be opened or closed.
bool writeBmp (const char* path, int width, int height, const std::vector<unsigned char>& bgr)
{
    // BMP rows are padded to a multiple of four bytes: width 101 gives 303 bytes of pixels, and
    // (303 + 3) & ~3 = 304.
    const int rowBytes = (width * 3 + 3) & ~3;
    BITMAPFILEHEADER file {};
    BITMAPINFOHEADER info {};
    file.bfType = 0x4D42;
    // A 24-bit image has no colour table, so the pixels start right after the two headers.
    file.bfOffBits = sizeof (file) + sizeof (info);
    file.bfSize = file.bfOffBits + (DWORD) (rowBytes * height);
    info.biSize = sizeof (info);
    info.biWidth = width;
    info.biHeight = height; // bottom-up rows
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    FILE* out = std::fopen (path, "wb");
    if (out == nullptr)
        return false;
    std::fwrite (&file, sizeof (file), 1, out);
    std::fwrite (&info, sizeof (info), 1, out);
    std::fwrite (bgr.data(), 1, bgr.size(), out);
    // fclose flushes what stdio still buffers, so a late write error can first show up here.
    return std::fclose (out) == 0;
}

// Component and controller connected as a host connects them, the editor attached to a window
// of ours; the window's pixels, read back from the screen, are written out.
int grabEditor (IPluginFactory& factory, const char* outPath)
{
    // Both plug-in objects are given this host's address, so it has to outlive their terminate
    // calls below.
    bathyra::testhost::MinimalHostApplication host;
    PClassInfo componentInfo {}, controllerInfo {};
    // Relies on the factory's order: class 0 is taken as the component and class 1 as the
    // controller, without a look at their categories.
    if (factory.getClassInfo (0, &componentInfo) != kResultOk || factory.getClassInfo (1, &controllerInfo) != kResultOk)
        return 1;
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    if (factory.createInstance (componentInfo.cid, Vst::IComponent::iid, (void**) &component) != kResultOk
        || factory.createInstance (controllerInfo.cid, Vst::IEditController::iid, (void**) &controller) != kResultOk)
        return 1;
    component->initialize (&host);
    controller->initialize (&host);
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    // A successful query adds a reference, released at the end. The pointers start as null, so a
    // missing interface is caught by the test below instead of by the return codes.
    component->queryInterface (Vst::IConnectionPoint::iid, (void**) &componentPoint);
    controller->queryInterface (Vst::IConnectionPoint::iid, (void**) &controllerPoint);
    if (componentPoint == nullptr || controllerPoint == nullptr)
        return 1;
    // Each side is told only about its peer, so the link has to be made in both directions, and
    // before the view is created.
    componentPoint->connect (controllerPoint);
    controllerPoint->connect (componentPoint);

    // Stays at failure until the BMP is written, so the failing branches below can simply fall
    // through to the shared teardown.
    int result = 1;
    if (auto* view = controller->createView (Vst::ViewType::kEditor))
    {
        ViewRect size {};
        // This one size sets the window, the bitmap and the file; a later resize by the editor is
        // not followed.
        view->getSize (&size);
        const int width = size.getWidth(), height = size.getHeight();

        WNDCLASSA windowClass {};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.hInstance = GetModuleHandleA (nullptr);
        windowClass.lpszClassName = "BathyraTestHostWindow";
        RegisterClassA (&windowClass);
        // The editor's size has to be the client area, so the outer window size is worked out from
        // it.
        RECT frame { 0, 0, width, height };
        AdjustWindowRect (&frame, WS_POPUP, FALSE);
        HWND window = CreateWindowExA (0, windowClass.lpszClassName, "Bathyra", WS_POPUP | WS_VISIBLE, 0, 0,
                                       frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                       windowClass.hInstance, nullptr);

        // Tested in this order so that attached gets only an existing window and a supported type;
        // removed is called only where attached succeeded.
        if (window != nullptr && view->isPlatformTypeSupported (kPlatformTypeHWND) == kResultTrue
            && view->attached ((void*) window, kPlatformTypeHWND) == kResultOk)
        {
            // The editor's first paints and its timer's updates.
            pumpMessages (3000);

            POINT origin { 0, 0 };
            // The copy below reads from the whole screen's device context, so it needs the client
            // corner in screen coordinates. Anything covering the window would be captured too.
            ClientToScreen (window, &origin);
            HDC screen = GetDC (nullptr);
            HDC memory = CreateCompatibleDC (screen);
            BITMAPINFO info {};
            info.bmiHeader.biSize = sizeof (info.bmiHeader);
            info.bmiHeader.biWidth = width;
            info.bmiHeader.biHeight = height;
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 24;
            info.bmiHeader.biCompression = BI_RGB;
            void* bits = nullptr;
            // A DIB section exposes its pixels through bits. With a positive height and 24 bits
            // its rows are bottom-up and padded to four bytes, just as writeBmp needs them.
            HBITMAP bitmap = CreateDIBSection (screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
            if (bitmap != nullptr && bits != nullptr)
            {
                // Kept so it can be put back: a bitmap should not be deleted while it is selected
                // into a device context.
                auto* previous = SelectObject (memory, bitmap);
                BitBlt (memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
                // GDI may batch calls, so the copy has to be finished before bits is read
                // directly.
                GdiFlush();
                const int rowBytes = (width * 3 + 3) & ~3;
                // The bitmap owns bits, so the pixels are copied before it is deleted. The stride
                // must match the one in writeBmp: 101 by 50 pixels makes 304 * 50 = 15200 bytes.
                std::vector<unsigned char> pixels ((const unsigned char*) bits, (const unsigned char*) bits + rowBytes * height);
                result = writeBmp (outPath, width, height, pixels) ? 0 : 1;
                SelectObject (memory, previous);
                DeleteObject (bitmap);
            }
            DeleteDC (memory);
            ReleaseDC (nullptr, screen);
            // The view has to let go of the window before DestroyWindow runs.
            view->removed();
        }
        else
        {
            std::fprintf (stderr, "the editor could not be attached\n");
        }
        if (window != nullptr)
            DestroyWindow (window);
        view->release();
    }
    else
    {
        std::fprintf (stderr, "no editor view\n");
    }

    // Teardown mirrors the setup: unlink the two sides, drop the queried interfaces, then
    // terminate each object before its last release here.
    controllerPoint->disconnect (componentPoint);
    componentPoint->disconnect (controllerPoint);
    controllerPoint->release();
    componentPoint->release();
    controller->terminate();
    component->terminate();
    controller->release();
    component->release();
    return result;
}
} // namespace

// Exit codes: 0 for success, 1 when loading or the command itself fails, 2 for wrong usage.
int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: %s MODULE list|process OUT|editor OUT.bmp\n", argv[0]);
        return 2;
    }

    bathyra::testhost::Vst3Module module (argv[1]);
    if (! module.ok())
    {
        std::fprintf (stderr, "cannot load %s: %s\n", argv[1], module.getError().c_str());
        return 1;
    }

    const std::string command = argv[2];

    if (command == "list")
    {
        auto* factory = module.getFactory();
        for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
        {
            Steinberg::PClassInfo info {};
            if (factory->getClassInfo (i, &info) != Steinberg::kResultOk)
                return 1;
            // The ID is written as 32 hex digits and a terminating zero, 33 characters in all.
            char id[40] {};
            Steinberg::FUID::fromTUID (info.cid).toString (id);
            std::printf ("%d|%s|%s|%s\n", (int) i, info.category, info.name, id);
        }
        return 0;
    }

    if (command == "process" && argc >= 4)
    {
        const auto input = bathyra::testhost::makeTestSignal (2, 24000, 48000.0);
        std::string error;
        const auto output = bathyra::testhost::processThroughComponent (*module.getFactory(), input, 48000.0, 512, error);
        // An empty result is the failure signal, and error holds the reason. The output file is
        // opened only afterwards, so failed processing leaves an existing file untouched.
        if (output.empty())
        {
            std::fprintf (stderr, "processing failed: %s\n", error.c_str());
            return 1;
        }

        FILE* file = std::fopen (argv[3], "wb");
        if (file == nullptr)
            return 1;
        // Channels follow one another with no header, so a reader has to know their count and
        // length.
        for (auto& channel : output)
            std::fwrite (channel.data(), sizeof (float), channel.size(), file);
        return std::fclose (file) == 0 ? 0 : 1;
    }

    if (command == "editor" && argc >= 4)
        return grabEditor (*module.getFactory(), argv[3]);

    // Also reached when process or editor is given without its output path.
    std::fprintf (stderr, "unknown command %s\n", command.c_str());
    return 2;
}
