#pragma once

#include <dlfcn.h>

// A console host that shows plug-in editors is an X client with threads (its own and the module's
// message threads): Xlib must know before its first call, and a display without a window manager
// sends errors whose default handler would end the process.
inline void prepareXlib()
{
    if (auto* xlib = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
    {
        using InitThreads = int (*)();
        using ErrorHandler = int (*) (void*, void*);
        using SetErrorHandler = ErrorHandler (*) (ErrorHandler);

        if (auto initThreads = reinterpret_cast<InitThreads> (dlsym (xlib, "XInitThreads")))
            initThreads();
        if (auto setErrorHandler = reinterpret_cast<SetErrorHandler> (dlsym (xlib, "XSetErrorHandler")))
            setErrorHandler ([] (void*, void*) { return 0; });
    }
}
