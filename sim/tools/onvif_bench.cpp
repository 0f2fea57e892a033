// Latency and throughput of camera requests against one simulated camera
// on 127.0.0.1: each request opens its own connection and carries a fresh
// digest token, as on the keyboard.
//
//   onvif_bench [REQUESTS]     (default 2000 per operation)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "onvif/camera_fixture.h"
#include "onvif/device_media.h"

namespace {

struct Result {
    double median_ms, p95_ms, per_second;
    int failures;
};

template <typename F>
Result measure(int n, F request)
{
    std::vector<double> ms;
    ms.reserve(static_cast<std::size_t>(n));
    int failures = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        failures += request() != 0;
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], n / total, failures};
}

}  // namespace

int main(int argc, char** argv)
{
    int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (n < 1)
        n = 1;
    TestCamera cam;
    if (!test_camera_start(cam, {"--user", "admin", "--password", "secret"})) {
        std::fprintf(stderr, "cannot start nk-camera\n");
        return 1;
    }
    CameraEntry camera{};
    test_camera_entry(camera, cam, "admin", "secret");

    // The request lines go to /dev/null while measuring.
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDOUT_FILENO);
    Result caps = measure(n, [&] { return OnvifCapabilities(&camera); });
    Result profiles = measure(n, [&] { return OnvifGetPofiles(&camera); });
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);

    for (auto [name, r] : {std::pair{"GetCapabilities", caps}, {"GetProfiles", profiles}})
        std::printf("%-16s n=%d  median %.3f ms  p95 %.3f ms  %.0f requests/s  failures %d\n", name, n,
                    r.median_ms, r.p95_ms, r.per_second, r.failures);
    test_camera_stop(cam);
    return caps.failures + profiles.failures ? 1 : 0;
}
