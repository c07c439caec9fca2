// The `meterline` program users start, on the C library alone: it only picks the
// program that does the work and becomes it, so starting the tray app costs no library
// load before the tray app's own. `meterline status …` and `meterline statusline …`
// become the readout, which runs on Qt Core alone; anything else becomes the tray app. Both sit beside this
// program in the build, and in the libexec folder once installed.
#include "platform/linux/AllocatorTunables.h"
#include "platform/linux/LauncherVariable.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#if !defined(METERLINE_TRAY_PROGRAM) || !defined(METERLINE_STATUS_PROGRAM) ||                                \
    !defined(METERLINE_INSTALLED_DIR)
#error "METERLINE_TRAY_PROGRAM, METERLINE_STATUS_PROGRAM and METERLINE_INSTALLED_DIR must be defined"
#endif

namespace {

bool isProgram(const char *path)
{
    struct stat info {};
    return ::stat(path, &info) == 0 && S_ISREG(info.st_mode) && ::access(path, X_OK) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    const bool status =
        argc > 1 && (std::strcmp(argv[1], "status") == 0 || std::strcmp(argv[1], "statusline") == 0);
    const char *const name = status ? METERLINE_STATUS_PROGRAM : METERLINE_TRAY_PROGRAM;
    // The kernel's name for this executable, whatever PATH or symlink led here.
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0)
        self[length] = '\0';
    const char *const slash = length > 0 ? std::strrchr(self, '/') : nullptr;
    if (!slash) {
        std::fprintf(stderr, "meterline: cannot find the folder of this program\n");
        return 1;
    }
    const int folder = static_cast<int>(slash - self);
    const char *const folders[] = {"", "/" METERLINE_INSTALLED_DIR};
    for (const char *within : folders) {
        char program[PATH_MAX];
        const int written = std::snprintf(program, sizeof program, "%.*s%s/%s", folder, self, within, name);
        if (written <= 0 || written >= static_cast<int>(sizeof program) || !isProgram(program))
            continue;
        // The tray app names this launcher, not itself, in the login item.
        ::setenv(meterline::platform::launcherVariable, self, 1);
        if (!status && !meterline::platform::setTrayTunables())
            std::fprintf(stderr, "meterline: cannot set the allocator's tunables: %s\n",
                         std::strerror(errno));
        ::execv(program, argv);
        std::fprintf(stderr, "meterline: cannot start %s: %s\n", program, std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "meterline: the %s program %s is missing; reinstall Meterline.\n",
                 status ? "status" : "tray", name);
    return 1;
}
