#include "sim/panel/panel_events.h"

#include <chrono>

#include <nlohmann/json.hpp>

void hub_publish(EventHub& hub, int keyboard, const std::string& type, const std::string& data,
                 const std::string& topic)
{
    {
        std::lock_guard<std::mutex> guard(hub.lock);
        PanelEvent event {hub.next_id++, keyboard, type, data};
        if (!topic.empty())
            hub.latest[topic] = event;
        hub.recent.push_back(std::move(event));
        while (hub.recent.size() > kHubRecent)
            hub.recent.pop_front();
    }
    hub.changed.notify_all();
}

void hub_append_log(EventHub& hub, int keyboard, const std::string& text)
{
    if (text.empty())
        return;
    nlohmann::json j = {{"kb", keyboard}, {"text", text}};
    const std::string data = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    {
        std::lock_guard<std::mutex> guard(hub.lock);
        std::string& tail = hub.log_tail[keyboard];
        tail += text;
        if (tail.size() > kHubLogTail) {
            size_t cut = tail.size() - kHubLogTail;
            const size_t nl = tail.find('\n', cut);
            if (nl != std::string::npos)
                cut = nl + 1;
            tail.erase(0, cut);
        }
    }
    hub_publish(hub, keyboard, "log", data);
}

std::vector<PanelEvent> hub_snapshot(EventHub& hub, int keyboard, uint64_t& cursor)
{
    std::vector<PanelEvent> out;
    std::lock_guard<std::mutex> guard(hub.lock);
    for (const auto& [topic, event] : hub.latest)
        if (event.keyboard == 0 || event.keyboard == keyboard)
            out.push_back(event);
    nlohmann::json log = {{"kb", keyboard}, {"text", hub.log_tail[keyboard]}, {"reset", true}};
    out.push_back({0, keyboard, "log",
                   log.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
    cursor = hub.next_id - 1;
    return out;
}

std::vector<PanelEvent> hub_wait(EventHub& hub, int keyboard, uint64_t& cursor, int timeout_ms,
                                 bool& resync)
{
    std::vector<PanelEvent> out;
    resync = false;
    std::unique_lock<std::mutex> guard(hub.lock);
    hub.changed.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                         [&] { return hub.closing || hub.next_id - 1 > cursor; });
    if (hub.closing)
        return out;
    if (!hub.recent.empty() && hub.recent.front().id > cursor + 1) {
        resync = true;
        cursor = hub.next_id - 1;
        return out;
    }
    for (const PanelEvent& event : hub.recent)
        if (event.id > cursor && (event.keyboard == 0 || event.keyboard == keyboard))
            out.push_back(event);
    cursor = hub.next_id - 1;
    return out;
}

void hub_close(EventHub& hub)
{
    {
        std::lock_guard<std::mutex> guard(hub.lock);
        hub.closing = true;
    }
    hub.changed.notify_all();
}

std::string sse_format(const PanelEvent& event)
{
    std::string out;
    if (event.id)
        out += "id: " + std::to_string(event.id) + "\n";
    out += "event: " + event.type + "\ndata: " + event.data + "\n\n";
    return out;
}
