// The panel server's event hub: watchers publish events, every page's
// event stream reads them. The latest value of each topic is kept so that a
// page that connects (or reloads) starts from the current state.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct PanelEvent {
    uint64_t id = 0;
    int keyboard = 0;  // 0: not tied to a keyboard (cameras, bench)
    std::string type;  // SSE event name
    std::string data;  // one line of JSON
};

struct EventHub {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<PanelEvent> recent;  // the last kRecent events, ids ascending
    uint64_t next_id = 1;
    // topic -> last event of that topic (topics: "status/1", "panel/1", "camera/NAME")
    std::map<std::string, PanelEvent> latest;
    std::map<int, std::string> log_tail;  // keyboard -> its last diagnostic output
    bool closing = false;
};

constexpr size_t kHubRecent = 2048;
constexpr size_t kHubLogTail = 64 * 1024;

// Publishes an event; a non-empty `topic` also keeps it as that topic's
// current value.
void hub_publish(EventHub& hub, int keyboard, const std::string& type, const std::string& data,
                 const std::string& topic = std::string());

// Appends diagnostic output of a keyboard: a "log" event and the kept tail.
void hub_append_log(EventHub& hub, int keyboard, const std::string& text);

// What a new page gets first: the kept topic values for `keyboard` (and
// the ones tied to no keyboard) and the log tail as one "log" event (with
// "reset":true). `cursor` is set so that hub_wait returns what follows.
std::vector<PanelEvent> hub_snapshot(EventHub& hub, int keyboard, uint64_t& cursor);

// Waits up to `timeout_ms` for events after `cursor` that concern
// `keyboard`, returns them and moves the cursor. If the page fell so far
// behind that events were dropped, `resync` is set (send a snapshot again).
std::vector<PanelEvent> hub_wait(EventHub& hub, int keyboard, uint64_t& cursor, int timeout_ms,
                                 bool& resync);

// Wakes every waiter and makes hub_wait return at once from now on.
void hub_close(EventHub& hub);

// The SSE wire form of an event.
std::string sse_format(const PanelEvent& event);
