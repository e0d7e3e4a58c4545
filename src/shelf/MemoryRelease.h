#pragma once

// Gives the memory freed after a burst of work back to the system. The allocator keeps what it freed in the arenas of
// the worker threads that used it (pictures converted, thumbnails made) and in the main heap (a drag's picture, the
// cells drawn while the tray was out), and what it keeps creeps up with each burst. Asked on the main thread once such
// work is over.
class MemoryRelease {
public:
    virtual ~MemoryRelease() = default;
    virtual void release() = 0;
};
