// The records the PTZ requests share with the keyboard's commands: the
// connected camera's node limits, its preset tokens, the preset token of
// the command being run, its preset tours, and which axes the last move
// drove. They describe the camera connected last; the connection sequence
// refreshes them, and a request changes them only after a successful answer.
//
// These records live in memory only (no file or wire format), so they keep
// the compiler's natural alignment; their sizes and offsets are pinned so
// that a changed field is a deliberate change.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// ---- Node limits -------------------------------------------------------------

// Limits of the camera's first PTZ node (GetNodes). The stick's velocities
// are step x speed grade x one of these bounds, so a camera whose range is
// -0.5..0.5 gets half the numbers of one with the generic -1..1 range.
// All zero at start; a failed query keeps the velocity range as it was.
// The joystick sampler reads them while the key scanner's connection
// sequence writes them, hence the atomic fields.
struct PtzNodeLimits {
    std::atomic<int32_t> max_presets{0};  // MaximumNumberOfPresets; 100 after a failed query
    std::atomic<float> x_max{0.0f};       // continuous pan velocity range
    std::atomic<float> x_min{0.0f};
    std::atomic<float> y_max{0.0f};       // continuous tilt velocity range
    std::atomic<float> y_min{0.0f};
};
static_assert(sizeof(PtzNodeLimits) == 20);
// The words must be lock-free. Most targets promise that at compile time;
// on ARMv5 (armel, ATOMIC_INT_LOCK_FREE 1) 4-byte atomics go through the
// kernel's compare-and-swap helper, which only the running program can
// tell, so ptz_answers_test checks is_lock_free() there.
static_assert(ATOMIC_INT_LOCK_FREE == 1 ||
              (std::atomic<float>::is_always_lock_free && std::atomic<int32_t>::is_always_lock_free));
extern PtzNodeLimits nodes;

// Preset count taken when the node query fails.
constexpr int32_t PTZ_DEFAULT_MAX_PRESETS = 100;

// ---- Presets -----------------------------------------------------------------

constexpr std::size_t PRESET_TOKEN_SIZE = 36;  // 35 characters and the terminator
constexpr std::size_t PRESET_LIST_SIZE = 300;

// The token of the preset to store or to call ("preset%d" as the preset
// commands format it). SetPreset copies the camera's own token back here.
struct PresetTokenRecord {
    char token[PRESET_TOKEN_SIZE];
};
static_assert(sizeof(PresetTokenRecord) == 36);
extern PresetTokenRecord OnvifPresetPara;

// The camera's preset tokens in the order of its GetPresets answer; entry i
// is the answer's preset i (empty when that preset had no name or token,
// and beyond the answer). Presets past the 300th are not kept. The caller
// clears the list before a read.
struct PresetListRecord {
    char tokens[PRESET_LIST_SIZE][PRESET_TOKEN_SIZE];
};
static_assert(sizeof(PresetListRecord) == 300 * 36);
extern PresetListRecord PresetList;

// ---- Preset tours ------------------------------------------------------------

constexpr int TOUR_SLOTS = 16;
constexpr int TOUR_SPOTS = 10;
constexpr std::size_t TOUR_SPOT_TOKEN_SIZE = 32;
constexpr std::size_t TOUR_TOKEN_SIZE = 36;
constexpr std::size_t TOUR_START_TOKEN_SIZE = 32;

// One stop of a tour.
struct TourSpotEntry {
    char preset_token[TOUR_SPOT_TOKEN_SIZE];  // the preset the camera moves to
    int64_t stay_time;                        // milliseconds at the preset
    int32_t speed;                            // as typed by the operator; kept, never sent
};
static_assert(offsetof(TourSpotEntry, stay_time) == 32);
static_assert(offsetof(TourSpotEntry, speed) == 40);
static_assert(sizeof(TourSpotEntry) == 48);

// One tour: its spots in order, how many are in use, the camera's token.
struct TourEntry {
    TourSpotEntry spots[TOUR_SPOTS];
    int32_t spot_count;  // 0 to TOUR_SPOTS
    char token[TOUR_TOKEN_SIZE];
};
static_assert(offsetof(TourEntry, spot_count) == 480);
static_assert(offsetof(TourEntry, token) == 484);
static_assert(sizeof(TourEntry) == 520);

// The camera's tours by slot: slot i holds the tour whose token ends in the
// digit i + 1 (so a token ending in "0" or in a non-digit has no slot).
struct TourListRecord {
    TourEntry tours[TOUR_SLOTS];
    int32_t current;  // slot of the tour being edited or started
    int32_t count;    // PresetTour elements of the last answer; raised as tours are created
    char start_token[TOUR_START_TOKEN_SIZE];  // token of the tour to start
};
static_assert(offsetof(TourListRecord, current) == 8320);
static_assert(offsetof(TourListRecord, count) == 8324);
static_assert(offsetof(TourListRecord, start_token) == 8328);
static_assert(sizeof(TourListRecord) == 8360);
extern TourListRecord TourList;

// ---- Moves -------------------------------------------------------------------

// Which axes the last continuous move drove (also a move that failed); the
// stop names the same group. Written and read by the joystick sampler and
// the key scanner.
enum : int32_t {
    STOP_PAN_TILT = 0,
    STOP_ZOOM = 1,
};
extern std::atomic<int32_t> StopFlag;

// The velocity of a continuous move, in the order x (pan), y (tilt), zoom.
// A zoom other than 0.0 makes the move drive zoom only.
struct PtzVelocity {
    float x;
    float y;
    float zoom;
};
