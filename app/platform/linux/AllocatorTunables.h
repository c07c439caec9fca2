#pragma once

// The tray app runs for weeks and works a few milliseconds at each refresh. glibc's
// per-thread cache parks freed chunks in each long-lived thread, out of malloc_trim's
// reach, and which pages they keep resident is chance: over thousands of refreshes the
// app's memory crept up by a few hundred kB. Turning the cache off is for the
// benchmark's soak row ("RssAnon after 10,000 cycles vs after 1,000"). The cache buys
// speed for programs that allocate without pause; a refresh costs no more CPU without
// it. glibc reads its tunables only as a program starts, so the launcher sets them for
// the tray app it becomes, and the tray app puts the user's own setting back before it
// starts anything.
// Plain C++ so that the launcher, which links no Qt, can share it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

namespace meterline::platform {

inline constexpr char tunablesVariable[] = "GLIBC_TUNABLES";
inline constexpr char trayTunable[] = "glibc.malloc.tcache_count";
inline constexpr char trayTunables[] = "glibc.malloc.tcache_count=0";
// The user's own tunables (empty for none) while ours are set, to be put back.
inline constexpr char userTunablesVariable[] = "METERLINE_USER_TUNABLES";

// Sets the tray app's tunables in this environment, for the program about to be started
// with it. A setting of the user's own for the same tunable wins. False when the
// environment cannot be changed.
inline bool setTrayTunables()
{
    const char *const set = std::getenv(tunablesVariable);
    const char *const user = set ? set : "";
    if (std::strstr(user, trayTunable))
        return true;
    // The C library alone: the launcher links nothing else.
    const std::size_t length = std::strlen(user) + 1 + sizeof trayTunables;
    char *const tunables = static_cast<char *>(std::malloc(length));
    if (!tunables)
        return false;
    std::snprintf(tunables, length, "%s%s%s", user, *user ? ":" : "", trayTunables);
    const bool done =
        ::setenv(userTunablesVariable, user, 1) == 0 && ::setenv(tunablesVariable, tunables, 1) == 0;
    std::free(tunables);
    return done;
}

// In the program started so: the user's own tunables again, for any program it starts.
// Call before any thread exists.
inline void restoreUserTunables()
{
    const char *const user = std::getenv(userTunablesVariable);
    if (!user)
        return;
    if (*user)
        ::setenv(tunablesVariable, user, 1);
    else
        ::unsetenv(tunablesVariable);
    ::unsetenv(userTunablesVariable);
}

// One heap for all of the tray app's threads, for a tray app with several accounts.
// glibc gives each thread that allocates an arena of its own (up to eight per core), and
// each one keeps resident the pages its thread freed; every account refreshes on threads
// of its own (the client's worker, its network manager's, the shared refresh's), so with
// three accounts their arenas came to about 0.6 MB more than one account's (the
// benchmark's three-accounts memory row). Those threads allocate little, and minutes
// apart. One account keeps glibc's arenas: the soak's requests, milliseconds apart, held
// TLS state across them with one heap. Call before any thread exists.
inline void oneHeap()
{
    mallopt(M_ARENA_MAX, 1);
}

} // namespace meterline::platform
