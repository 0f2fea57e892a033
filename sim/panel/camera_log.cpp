#include "sim/panel/camera_log.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <initializer_list>

using nlohmann::json;

namespace {

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The first member of `j` (an object) whose lower-cased name is one of
// `names`, or nullptr.
const json* member(const json& j, std::initializer_list<const char*> names)
{
    if (!j.is_object())
        return nullptr;
    for (const char* name : names)
        for (auto it = j.begin(); it != j.end(); ++it)
            if (lower(it.key()) == name)
                return &it.value();
    return nullptr;
}

// Depth-first search for a member named like one of `names`, in objects
// nested in `j` (arguments are often nested: Velocity.PanTilt.x).
const json* find_deep(const json& j, std::initializer_list<const char*> names, int depth = 0)
{
    if (depth > 6)
        return nullptr;
    if (const json* m = member(j, names))
        return m;
    if (j.is_object() || j.is_array())
        for (const json& child : j)
            if (const json* m = find_deep(child, names, depth + 1))
                return m;
    return nullptr;
}

// Removes every member named `name` (lower case) from `j`, at any depth.
void strip_members(json& j, const std::string& name, int depth = 0)
{
    if (depth > 6)
        return;
    if (j.is_object()) {
        for (auto it = j.begin(); it != j.end();) {
            if (lower(it.key()) == name)
                it = j.erase(it);
            else
                strip_members(*it++, name, depth + 1);
        }
    } else if (j.is_array()) {
        for (json& child : j)
            strip_members(child, name, depth + 1);
    }
}

// {"PanTilt.x":"0.5"} -> {"PanTilt":{"x":"0.5"}}: cameras log nested
// arguments either way.
json expand_dotted(const json& j)
{
    if (!j.is_object())
        return j;
    json out = json::object();
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string& key = it.key();
        const size_t dot = key.find('.');
        if (dot == std::string::npos || dot == 0 || dot + 1 == key.size()) {
            out[key] = expand_dotted(it.value());
            continue;
        }
        json& parent = out[key.substr(0, dot)];
        if (!parent.is_object())
            parent = json::object();
        json child = expand_dotted(json {{key.substr(dot + 1), it.value()}});
        for (auto c = child.begin(); c != child.end(); ++c)
            parent[c.key()] = c.value();
    }
    return out;
}

bool as_number(const json* j, double& out)
{
    if (!j)
        return false;
    if (j->is_number()) {
        out = j->get<double>();
        return true;
    }
    if (j->is_string()) {
        try {
            size_t used = 0;
            const std::string& s = j->get_ref<const std::string&>();
            out = std::stod(s, &used);
            return used == s.size();
        } catch (...) {
            return false;
        }
    }
    return false;
}

std::string as_text(const json* j)
{
    if (!j || j->is_null())
        return std::string();
    if (j->is_string())
        return j->get<std::string>();
    return j->dump(-1, ' ', false, json::error_handler_t::replace);
}

// "tptz:ContinuousMove", "PTZ.Stop", "ptz/GotoPreset" -> the operation name.
std::string bare_operation(const std::string& op)
{
    const size_t cut = op.find_last_of(":./");
    return cut == std::string::npos ? op : op.substr(cut + 1);
}

bool is_imaging(const std::string& raw_op, const json& args)
{
    const std::string op = lower(raw_op);
    return op.find("img") != std::string::npos || op.find("imaging") != std::string::npos ||
           find_deep(args, {"videosourcetoken", "video_source", "videosource"}) != nullptr;
}

// A truthy flag as cameras log them: true, "true", 1.
bool flag_value(const json* j, bool otherwise)
{
    if (!j)
        return otherwise;
    if (j->is_boolean())
        return j->get<bool>();
    if (j->is_number())
        return j->get<double>() != 0;
    if (j->is_string()) {
        const std::string s = lower(j->get<std::string>());
        return s == "true" || s == "1" || s == "yes" || s == "ok";
    }
    return otherwise;
}

// State the camera reports: a "state"/"position" object or top-level fields.
void apply_state(CameraView& view, const json& line)
{
    const json* state = member(line, {"state", "position", "ptz", "status"});
    const json& src = (state && state->is_object()) ? *state : line;
    double pan = 0, tilt = 0, v = 0;
    if (as_number(member(src, {"pan", "x"}), pan) && as_number(member(src, {"tilt", "y"}), tilt)) {
        view.has_position = true;
        view.pan = pan;
        view.tilt = tilt;
    }
    if (as_number(member(src, {"zoom", "z"}), v)) {
        view.has_zoom = true;
        view.zoom = v;
    }
    if (as_number(member(src, {"focus"}), v)) {
        view.has_focus = true;
        view.focus = v;
    }
    if (as_number(member(src, {"iris"}), v)) {
        view.has_iris = true;
        view.iris = v;
    }
    if (const json* presets = member(src, {"presets"}); presets && presets->is_array()) {
        view.presets.clear();
        for (const json& p : *presets)
            view.presets.push_back(p.is_object() ? as_text(member(p, {"token", "name"})) : as_text(&p));
    }
    if (const json* tour = member(src, {"tour", "running_tour"}))
        view.tour = tour->is_boolean() ? (tour->get<bool>() ? "running" : "") : as_text(tour);
    if (const json* pattern = member(src, {"pattern", "pattern_state"}))
        view.pattern = pattern->is_boolean() ? (pattern->get<bool>() ? "running" : "") : as_text(pattern);
    // The velocities the camera is moving at, where it reports them.
    if (const json* velocity = member(src, {"velocity", "speed"}); velocity && velocity->is_object()) {
        if (as_number(member(*velocity, {"pan"}), v))
            view.pan_speed = v;
        if (as_number(member(*velocity, {"tilt"}), v))
            view.tilt_speed = v;
        if (as_number(member(*velocity, {"zoom"}), v))
            view.zoom_speed = v;
        if (as_number(member(*velocity, {"focus"}), v))
            view.focus_speed = v;
    }
}

void apply_operation(CameraView& view, const std::string& raw_op, const json& args)
{
    const std::string op = bare_operation(raw_op);
    double v = 0;
    if (op == "ContinuousMove") {
        // ONVIF names the zoom speed Zoom.x: look for pan and tilt outside
        // the zoom member, and for the zoom speed inside it.
        json pan_tilt = args;
        strip_members(pan_tilt, "zoom");
        view.pan_speed = as_number(find_deep(pan_tilt, {"x", "pan"}), v) ? v : 0;
        view.tilt_speed = as_number(find_deep(pan_tilt, {"y", "tilt"}), v) ? v : 0;
        const json* zoom = find_deep(args, {"zoom", "z"});
        if (zoom && zoom->is_object())
            zoom = member(*zoom, {"x", "speed"});
        view.zoom_speed = as_number(zoom, v) ? v : 0;
    } else if (op == "Stop" && is_imaging(raw_op, args)) {
        view.focus_speed = 0;
    } else if (op == "Stop") {
        if (flag_value(find_deep(args, {"pantilt", "pan_tilt"}), true))
            view.pan_speed = view.tilt_speed = 0;
        if (flag_value(find_deep(args, {"zoom"}), true))
            view.zoom_speed = 0;
    } else if (op == "Move") {
        view.focus_speed = as_number(find_deep(args, {"speed", "focus_speed"}), v) ? v : 0;
    } else if (op == "SetImagingSettings") {
        if (as_number(find_deep(args, {"iris"}), v)) {
            view.has_iris = true;
            view.iris = v;
        }
    } else if (op == "SetPreset") {
        std::string token = as_text(find_deep(args, {"presettoken", "token", "preset"}));
        if (token.empty())
            token = as_text(find_deep(args, {"presetname", "name"}));
        if (!token.empty() && std::find(view.presets.begin(), view.presets.end(), token) == view.presets.end())
            view.presets.push_back(token);
    } else if (op == "RemovePreset") {
        const std::string token = as_text(find_deep(args, {"presettoken", "token", "preset"}));
        view.presets.erase(std::remove(view.presets.begin(), view.presets.end(), token), view.presets.end());
    } else if (op == "GotoPreset") {
        view.last_preset = as_text(find_deep(args, {"presettoken", "token", "preset"}));
    } else if (op == "OperatePresetTour") {
        const std::string what = lower(as_text(find_deep(args, {"operation"})));
        const std::string token = as_text(find_deep(args, {"presettourtoken", "token", "tour"}));
        if (what.empty() || what == "start")
            view.tour = token.empty() ? "running" : token;
        else if (what == "stop")
            view.tour.clear();
    } else if (op == "StartRecordPattern") {
        view.pattern = "recording";
        view.pattern_token = as_text(find_deep(args, {"patterntoken", "token"}));
    } else if (op == "StopRecordPattern") {
        view.pattern = "recorded";
    } else if (op == "RunPattern") {
        view.pattern = "running";
        view.pattern_token = as_text(find_deep(args, {"patterntoken", "token"}));
    }
}

std::string shorten(std::string s, size_t max)
{
    if (s.size() > max)
        s = s.substr(0, max - 3) + "...";
    return s;
}

// A number as a person reads it: "0.5", "-1", "0.333".
std::string short_number(const json* j)
{
    double v = 0;
    if (!as_number(j, v))
        return as_text(j);
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", v);
    return text;
}

// Members that say nothing to a person looking at one camera.
bool routine_member(const std::string& lower_name)
{
    return lower_name == "profiletoken" || lower_name == "messageid" || lower_name == "to" ||
           lower_name == "action" || lower_name == "security" || lower_name == "replyto" ||
           lower_name == "videosourcetoken";
}

}  // namespace

std::string camera_request_summary(const std::string& operation, const json& flat_args)
{
    const json args = expand_dotted(flat_args);
    const std::string op = bare_operation(operation);
    std::string out;
    auto add = [&out](const std::string& part) {
        if (!part.empty())
            out += (out.empty() ? "" : ", ") + part;
    };
    if (op == "Probe") {
        add(as_text(member(args, {"from"})).empty() ? "" : "from " + as_text(member(args, {"from"})));
        add(as_text(member(args, {"types"})));
    } else if (op == "ContinuousMove") {
        json pan_tilt = args;
        strip_members(pan_tilt, "zoom");
        if (const json* x = find_deep(pan_tilt, {"x", "pan"}))
            add("pan " + short_number(x));
        if (const json* y = find_deep(pan_tilt, {"y", "tilt"}))
            add("tilt " + short_number(y));
        const json* zoom = find_deep(args, {"zoom"});
        if (zoom && zoom->is_object())
            zoom = member(*zoom, {"x", "speed"});
        if (zoom)
            add("zoom " + short_number(zoom));
    } else if (op == "Stop" && !is_imaging(operation, args)) {
        if (flag_value(find_deep(args, {"pantilt", "pan_tilt"}), true))
            add("pan/tilt");
        if (flag_value(find_deep(args, {"zoom"}), true))
            add("zoom");
    } else {
        for (auto it = flat_args.begin(); it != flat_args.end() && flat_args.is_object(); ++it)
            if (!routine_member(lower(it.key())) && !as_text(&it.value()).empty())
                add(it.key() + " " + shorten(as_text(&it.value()), 32));
    }
    return shorten(out, 96);
}

std::string camera_refusal_text(const std::string& reason)
{
    static const std::pair<const char*, const char*> kWords[] = {
        {"missing", "no UsernameToken"}, {"user", "unknown user"},
        {"type", "not a password digest"}, {"nonce", "nonce refused"},
        {"created", "Created too far from the camera's clock"}, {"digest", "wrong password"}};
    for (const auto& [code, words] : kWords)
        if (reason == code)
            return words;
    return reason;
}

void camera_apply_line(CameraView& view, const std::string& line)
{
    if (line.find_first_not_of(" \t\r") == std::string::npos)
        return;
    const json j = json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        ++view.unreadable;
        return;
    }
    // A line with the state alone (a camera reporting while it moves) is
    // no request.
    if (!member(j, {"op", "operation", "request", "action"}) && member(j, {"state"})) {
        apply_state(view, j);
        return;
    }
    CameraRequest request;
    request.time = as_text(member(j, {"time", "t", "ts", "timestamp"}));
    if (const json* t = member(j, {"time", "t", "ts", "timestamp"}); t && t->is_number_float()) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", t->get<double>());
        request.time = text;
    }
    request.operation = as_text(member(j, {"op", "operation", "request", "action"}));
    const json* args = member(j, {"args", "arguments", "params", "parameters"});
    static const json empty = json::object();
    if (!args)
        args = &empty;
    request.arguments = shorten(args->dump(-1, ' ', false, json::error_handler_t::replace), 160);
    request.summary = camera_request_summary(request.operation, *args);
    request.raw = as_text(member(j, {"raw"}));
    if (const json* auth = member(j, {"auth", "authenticated", "authentication", "auth_ok"})) {
        if (auth->is_string()) {
            const std::string a = lower(auth->get<std::string>());
            request.auth = (a == "ok" || a == "true" || a == "accepted" || a == "pass" || a == "none") ? 1 : 0;
            if (request.auth == 0)
                request.refusal = camera_refusal_text(a);
        } else {
            request.auth = flag_value(auth, false) ? 1 : 0;
        }
    }
    ++view.requests;
    if (request.auth == 0)
        ++view.refused;
    else if (!request.operation.empty())
        apply_operation(view, request.operation, expand_dotted(*args));
    apply_state(view, j);
    view.last.push_back(std::move(request));
    while (view.last.size() > kCameraLast)
        view.last.pop_front();
}

void camera_apply_lines(CameraView& view, const std::string& text)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos)
            nl = text.size();
        camera_apply_line(view, text.substr(pos, nl - pos));
        pos = nl + 1;
    }
}

json camera_to_json(const CameraView& view)
{
    json j;
    j["position"] = view.has_position ? json {{"pan", view.pan}, {"tilt", view.tilt}} : json(nullptr);
    j["zoom"] = view.has_zoom ? json(view.zoom) : json(nullptr);
    j["focus"] = view.has_focus ? json(view.focus) : json(nullptr);
    j["iris"] = view.has_iris ? json(view.iris) : json(nullptr);
    j["velocity"] = {{"pan", view.pan_speed}, {"tilt", view.tilt_speed}, {"zoom", view.zoom_speed},
                     {"focus", view.focus_speed}};
    j["presets"] = view.presets;
    j["last_preset"] = view.last_preset;
    j["tour"] = view.tour;
    j["pattern"] = view.pattern;
    j["pattern_token"] = view.pattern_token;
    j["requests"] = view.requests;
    j["refused"] = view.refused;
    j["unreadable"] = view.unreadable;
    json last = json::array();
    for (const CameraRequest& r : view.last)
        last.push_back({{"time", r.time}, {"op", r.operation}, {"args", r.arguments},
                        {"summary", r.summary}, {"raw", r.raw}, {"refusal", r.refusal},
                        {"auth", r.auth < 0 ? json(nullptr) : json(r.auth == 1)}});
    j["last"] = last;
    return j;
}
