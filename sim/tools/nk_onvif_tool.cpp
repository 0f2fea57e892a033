// nk-onvif: the keyboard's ONVIF requests from the command line, for trying
// cameras and for bench tests.
//
//   nk-onvif [--root DIR] discover
//       runs one discovery; prints "ADDR:PORT" per camera (the list file goes
//       to DIR/etc/real_onvif_dev)
//   nk-onvif query ADDR PORT USER [--password-file FILE]
//       the connection queries: capabilities, profiles, device information
//       with the capability rule, video sources; exits with the first
//       failing result code
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "onvif/device_media.h"
#include "onvif/discovery.h"
#include "onvif/onvif_addresses.h"
#include "onvif/onvif_failure.h"
#include "sim/backend/test_root.h"

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: nk-onvif [--root DIR] discover\n"
                 "       nk-onvif query ADDR PORT USER [--password-file FILE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> words;
    std::string password_file;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--root" && i + 1 < argc)
            nk_set_root(argv[++i]);
        else if (arg == "--password-file" && i + 1 < argc)
            password_file = argv[++i];
        else
            words.push_back(arg);
    }
    if (words.size() == 1 && words[0] == "discover") {
        OnvifClientDiscovery();
        std::fflush(stdout);
        std::printf("count %d\n", DeviceList.count);
        for (int i = 0; i < DeviceList.count && i < CAMERA_LIST_MAX; ++i)
            std::printf("camera %s:%d\n", DeviceList.entries[i].address, DeviceList.entries[i].port);
        return 0;
    }
    if (words.size() == 4 && words[0] == "query") {
        CameraEntry camera{};
        std::snprintf(camera.address, sizeof camera.address, "%s", words[1].c_str());
        camera.port = std::atoi(words[2].c_str());
        std::snprintf(camera.user, sizeof camera.user, "%s", words[3].c_str());
        if (!password_file.empty()) {
            std::string password;
            std::ifstream in(password_file);
            std::getline(in, password);
            std::snprintf(camera.password, sizeof camera.password, "%s", password.c_str());
        }
        int rc = OnvifCapabilities(&camera);
        if (rc == 0)
            rc = OnvifGetPofiles(&camera);
        if (rc == 0) {
            OnvifServerPara = camera;
            KeyboardGetDeviceInfo();
            KeyboardGetIris();
            std::printf("no_tours %d no_patterns %d iris %g..%g\n", DeviceCapability.no_tours,
                        DeviceCapability.no_patterns, FocusIrisPara.min_iris, FocusIrisPara.max_iris);
        }
        if (rc != 0)
            onvif_print_failure(&camera);
        std::printf("result %d\n", rc);
        std::memset(&camera, 0, sizeof camera);
        std::memset(&OnvifServerPara, 0, sizeof OnvifServerPara);
        return rc == 0 ? 0 : 1;
    }
    return usage();
}
