#include "compassd.h"

#include <android/log.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "compass/compass.h"
#include "device.h"
#include "fuse_rom.h"
#include "measure_loop.h"
#include "options.h"
#include "param_file.h"
#include "params.h"
#include "report.h"
#include "shipment_test.h"

namespace compassd {
namespace {

// The signal that asked compassd to stop: SIGTERM, SIGINT, or in daemon mode
// SIGHUP.
// The handler also raises the stop flag; installed without SA_RESTART, the
// signal interrupts the driver's waits, so the main thread leaves them,
// stops and joins the measurement thread and saves the calibration before
// exiting. In console mode SIGINT ends only the running measurement.
std::atomic<int> g_terminate{0};

void OnTerminate(int signo) {
    g_terminate.store(signo, std::memory_order_relaxed);
    g_stop.store(1, std::memory_order_relaxed);
}

// SIGTERM ends compassd; in daemon mode SIGHUP and SIGINT do the same (a
// closed session or terminal must not kill it and lose the calibration), in
// console mode SIGINT ends the running measurement. SIGPIPE is ignored: a log
// reader that went away turns into a failed write, not a killed daemon.
void InstallTerminationHandlers() {
    g_terminate.store(0, std::memory_order_relaxed);
    struct sigaction sa = {};
    sa.sa_handler = OnTerminate;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: blocking waits return EINTR
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    if (g_console != 1) sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

// A stop request in daemon mode: any of the signals that end the daemon.
bool StopRequested() {
    return g_terminate.load() != 0;
}

// Descriptors 0-2 opened on /dev/null where they are closed, so that nothing
// opened later (the device node above all) takes their numbers and receives
// what is written to standard output or error.
void FillStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number is fd itself: those below it are open by now.
        open("/dev/null", O_RDWR);
    }
}

void* MeasureThread(void* record) {
    MeasureSNGLoop(static_cast<CompassParams*>(record));
    return nullptr;
}

void LoadOrReset(CompassParams* p) {
    if (LoadParameters(p) == 0) ResetCalibration(p);
}

int ConsoleLoop(CompassParams* p) {
    for (;;) {
        // Cleared before the command is read: a signal that comes at any
        // moment after that (while the calibration loads, say) ends the
        // measurement as soon as it starts, as one during it would.
        g_terminate.store(0, std::memory_order_relaxed);
        g_stop.store(0, std::memory_order_relaxed);
        switch (ReadConsoleCommand()) {
            case kCommandMeasure:
                LoadOrReset(p);
                MeasureSNGLoop(p);
                SaveParameters(p);
                if (g_terminate.load() == SIGTERM) return 0;
                break;
            case kCommandShipmentTest:
                RunShipmentTest();
                break;
            case kCommandQuit:
                return 0;
            default:
                break;
        }
    }
}

int DaemonLoop(CompassParams* p) {
    int exit_code = 0;
    int exit_flag = 0;
    while (exit_flag == 0) {
        int32_t status = 0;
        if (StopRequested() || QRD_GetOpenStatus(&status) == 0) {
            exit_code = -4;
            break;
        }
        if (status == 0) {
            __android_log_print(ANDROID_LOG_INFO, kLogTag, "Suspended.");
            continue;
        }
        __android_log_print(ANDROID_LOG_INFO, kLogTag, "Compass Opened.");
        LoadOrReset(p);

        g_stop.store(0, std::memory_order_relaxed);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        g_stop.store(0, std::memory_order_relaxed);
        // The measurement thread never takes the termination signal, so that
        // it reaches the main thread blocked in the close wait.
        sigset_t block, saved;
        sigemptyset(&block);
        sigaddset(&block, SIGTERM);
        sigaddset(&block, SIGINT);
        sigaddset(&block, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &block, &saved);
        pthread_t thread;
        const int created = pthread_create(&thread, &attr, MeasureThread, p);
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        pthread_attr_destroy(&attr);
        if (created != 0) {
            exit_code = -5;
            break;
        }

        if (StopRequested() || QRD_GetCloseStatus(&status) == 0) {
            exit_flag = 1;
            exit_code = -6;
        }
        g_stop.store(1, std::memory_order_relaxed);
        pthread_join(thread, nullptr);
        __android_log_print(ANDROID_LOG_INFO, kLogTag, "Compass Closed.");
        SaveParameters(p);
    }
    return exit_code;
}

}  // namespace

int CompassdMain(int argc, char** argv) {
    FillStandardDescriptors();
    __android_log_print(ANDROID_LOG_INFO, kLogTag,
                        "QR5310/B for Android v20110826 (Library: v%d.%d.%d.%d) started.",
                        QRSC_VersionMajor(), QRSC_VersionMinor(), QRSC_VersionRevision(),
                        QRSC_VersionBuild());
    __android_log_print(ANDROID_LOG_INFO, kLogTag, "Debug: %s", "OFF");
    __android_log_print(ANDROID_LOG_INFO, kLogTag, "Debug level: %d", 0);
    __android_log_print(ANDROID_LOG_INFO, kLogTag, "Output to: %s", "LOGD");

    int exit_code = 0;
    int layout = 0;
    CompassParams record;
    if (QRD_InitDevice() != 1) {
        exit_code = -2;
    } else if (ParseOptions(argc, argv, &layout) == 0) {
        exit_code = -1;
    } else {
        InitParameterRecord(&record);
        record.layout = layout;
        if (ReadQR5310FUSEROM(&record) != 0) {
            exit_code = -3;
        } else {
            InstallTerminationHandlers();
            exit_code = g_console == 1 ? ConsoleLoop(&record) : DaemonLoop(&record);
        }
    }
    QRD_DeinitDevice();
    __android_log_print(ANDROID_LOG_INFO, kLogTag, "QR5310/B for Android end (%d).", exit_code);
    return exit_code;
}

}  // namespace compassd
