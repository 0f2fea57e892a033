#include "onvif/camera_session.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace {

// A camera's address and port folded into one word (FNV-1a), never 0.
std::uint32_t camera_key(const CameraEntry* camera)
{
    if (!camera)
        return 0;
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < sizeof camera->address && camera->address[i]; ++i)
        h = (h ^ static_cast<unsigned char>(camera->address[i])) * 16777619u;
    for (int shift = 0; shift < 32; shift += 8)
        h = (h ^ ((static_cast<std::uint32_t>(camera->port) >> shift) & 0xffu)) * 16777619u;
    return h ? h : 1;
}

struct CameraSession {
    std::atomic<std::uint32_t> camera{0};  // key of the camera learnt about; 0: none
    std::atomic<long> clock_offset{0};
    std::atomic<int> auth{static_cast<int>(OnvifAuthMode::wsse)};
    std::atomic<unsigned long> digest_count{0};
    std::atomic_flag challenge_busy = ATOMIC_FLAG_INIT;
    OnvifDigestChallenge challenge = {};  // under challenge_busy
};

CameraSession g_session;

// Makes the session the one of `key`, forgetting another camera's facts.
void adopt(std::uint32_t key)
{
    std::uint32_t old = g_session.camera.load();
    if (old == key)
        return;
    if (!g_session.camera.compare_exchange_strong(old, key))
        return;  // another thread adopted a camera just now
    g_session.clock_offset.store(0);
    g_session.auth.store(static_cast<int>(OnvifAuthMode::wsse));
}

bool is_current(const CameraEntry* camera)
{
    const std::uint32_t key = camera_key(camera);
    return key != 0 && g_session.camera.load() == key;
}

}  // namespace

OnvifSigning onvif_session_signing(const CameraEntry* camera)
{
    OnvifSigning signing;
    if (!is_current(camera))
        return signing;
    signing.clock_offset = g_session.clock_offset.load();
    const auto mode = static_cast<OnvifAuthMode>(g_session.auth.load());
    signing.wsse = mode != OnvifAuthMode::digest;
    if (mode == OnvifAuthMode::wsse || g_session.challenge_busy.test_and_set())
        return signing;
    signing.challenge = g_session.challenge;
    g_session.challenge_busy.clear();
    signing.digest = signing.challenge.realm[0] != '\0';
    return signing;
}

void onvif_session_learn_clock(const CameraEntry* camera, long offset)
{
    const std::uint32_t key = camera_key(camera);
    if (!key)
        return;
    adopt(key);
    g_session.clock_offset.store(offset);
}

void onvif_session_learn_auth(const CameraEntry* camera, OnvifAuthMode mode,
                              const OnvifDigestChallenge* challenge, unsigned long count)
{
    const std::uint32_t key = camera_key(camera);
    if (!key)
        return;
    adopt(key);
    g_session.auth.store(static_cast<int>(mode));
    if (!challenge || g_session.challenge_busy.test_and_set())
        return;
    g_session.challenge = *challenge;
    g_session.digest_count.store(count);
    g_session.challenge_busy.clear();
}

unsigned long onvif_session_next_digest_count() { return g_session.digest_count.fetch_add(1) + 1; }

void onvif_session_forget()
{
    g_session.camera.store(0);
    g_session.clock_offset.store(0);
    g_session.auth.store(static_cast<int>(OnvifAuthMode::wsse));
}

long onvif_session_clock_offset(const CameraEntry* camera)
{
    return is_current(camera) ? g_session.clock_offset.load() : 0;
}

OnvifAuthMode onvif_session_auth_mode(const CameraEntry* camera)
{
    return is_current(camera) ? static_cast<OnvifAuthMode>(g_session.auth.load()) : OnvifAuthMode::wsse;
}

const char* onvif_auth_mode_name(OnvifAuthMode mode)
{
    switch (mode) {
    case OnvifAuthMode::wsse_digest:
        return "WS-Security + HTTP Digest";
    case OnvifAuthMode::digest:
        return "HTTP Digest";
    case OnvifAuthMode::wsse:
        break;
    }
    return "WS-Security";
}
