// The user interface's shared records: which screen is up, what is being
// typed, and the command armed on the control screen.
//
// The key scanner, the joystick sampler and the text-entry timer all change
// these without a lock, so every field is an atomic word.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// Screen states (DisplayPara.state).
enum : int32_t {
    STATE_START = 0,
    STATE_CONTROL = 1,
    STATE_SAVED_LIST = 2,
    STATE_SEARCH_LIST = 3,
    STATE_FOUND_USER = 4,
    STATE_FOUND_PASSWORD = 5,
    STATE_HAND_USER = 6,
    STATE_HAND_PASSWORD = 7,
    STATE_HAND_ADDRESS = 8,
    STATE_HAND_PORT = 9,
    STATE_SETUP = 10,
    STATE_SET_IP = 11,
    STATE_SET_MASK = 12,
    STATE_SET_GATEWAY = 13,
    STATE_TOUR_INDEX = 14,
    STATE_TOUR_PRESET = 15,
    STATE_TOUR_TIME = 16,
    STATE_TOUR_SPEED = 17,
    STATE_REBOOT = 18,
    STATE_FACTORY_RESET = 23,
};

struct DisplayParaRecord {
    std::atomic<int32_t> list_index{0};
    std::atomic<int32_t> search_index{0};
    std::atomic<int32_t> menu_item{0};
    std::atomic<int32_t> menu_value{0};
    std::atomic<int32_t> pending_language{0};
    std::atomic<int32_t> state{0};
    std::atomic<int32_t> entry_line{0};
};
extern DisplayParaRecord DisplayPara;

constexpr int TYPE_TEXT_SIZE = 32;

struct TypeParaRecord {
    std::atomic<char> text[TYPE_TEXT_SIZE] = {};
    std::atomic<int32_t> count{0};
    std::atomic<int32_t> tap{0};
    std::atomic<int32_t> pending{0};
    std::atomic<int32_t> ticks{0};
    std::atomic<uint32_t> last_key{0};
};
extern TypeParaRecord TypePara;

// Resets the entry: every field of TypePara to zero.
void ResetTypePara();
// The typed text up to its terminator.
std::string TypeParaText();
// Stores `c` at text[index] with a terminator after it (index < 31).
void TypeParaStore(int index, char c);

// Command armed on the control screen (CommandFlag): what Enter carries
// out after the digits, or a key being held.
enum : int32_t {
    COMMAND_NONE = 0,
    COMMAND_SELECT_CAMERA = 1,    // camera number or last address byte (IP key)
    COMMAND_SET_PRESET = 2,       // set preset N
    COMMAND_CALL_PRESET = 3,      // call preset N
    COMMAND_SAVED_LIST = 5,       // saved-camera list open (saved-list key)
    COMMAND_ZOOM_TELE = 6,        // zoom held
    COMMAND_ZOOM_WIDE = 7,
    COMMAND_FOCUS_NEAR = 8,       // focus held
    COMMAND_FOCUS_FAR = 9,
    COMMAND_CALL_TOUR = 10,       // call tour N
    COMMAND_PATTERN_RECORD = 11,  // start recording the pattern on Enter
    COMMAND_PATTERN_STOPPED = 12, // recording stopped by the set-pattern key
    COMMAND_RUN_PATTERN = 13,     // run the pattern
    COMMAND_IRIS_OPEN = 14,       // iris step
    COMMAND_IRIS_CLOSE = 15,
    COMMAND_F1 = 29,              // no function
    COMMAND_F2 = 30,
};
extern std::atomic<int32_t> CommandFlag;

// Tour and pattern editing words, cleared by Escape.
extern std::atomic<int32_t> PatternRecordFlag;
extern std::atomic<int32_t> TourSetFlag;

// Discovery requested by the local control service (1) and its outcome
// (1 done, 2 failed), served by the text-entry timer.
extern std::atomic<int32_t> SearchOnvifFlag;
extern std::atomic<int32_t> SearchOnvifResult;
