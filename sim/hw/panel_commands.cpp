// The panel's commands on the keyboard's control socket: inputs (keys,
// rocker, button, stick) and the test view (state, dots, registers).
#include "sim/backend/control_server.h"
#include "sim/backend/register_file.h"
#include "sim/hw/panel_model.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

bool parse_int(const std::string& s, int& out)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < -1000000 || v > 1000000)
        return false;
    out = static_cast<int>(v);
    return true;
}

std::string hex32(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "\"0x%08x\"", v);
    return b;
}

const char* flag(bool b) { return b ? "true" : "false"; }

// "key down|up NAME..." changes every named key in one step, so that keys
// meant to go down together are never seen one without the other; "key
// seen NAME" tells whether the scanner has read the key since it went down.
std::string on_key(const Words& w)
{
    if (w.size() == 2 && w[1] == "release-all") {
        panel_release_all();
        return control_ok();
    }
    if (w.size() == 3 && w[1] == "seen") {
        // Whether the scanner has read the key since it went down, and how
        // many row reads there have been (one after a release shows it).
        const int key = panel_key_index(w[2]);
        if (key < 0)
            return control_error("unknown key: " + w[2]);
        const KeySight sight = panel_key_sight();
        return control_ok(std::string("\"seen\":") + flag((sight.seen >> key & 1) != 0) +
                          ",\"row_reads\":" + std::to_string(sight.row_reads));
    }
    if (w.size() < 3 || (w[1] != "down" && w[1] != "up"))
        return control_error("usage: key down NAME... | key up NAME... | key seen NAME | key release-all");
    uint64_t keys = 0;
    for (size_t i = 2; i < w.size(); ++i) {
        const int key = panel_key_index(w[i]);
        if (key < 0)
            return control_error("unknown key: " + w[i]);
        keys |= uint64_t{1} << key;
    }
    panel_keys(keys, w[1] == "down");
    // The scanner's row reads so far: a higher count later means it has
    // read the rows since this change (after a release: seen it go up).
    return control_ok("\"row_reads\":" + std::to_string(panel_key_sight().row_reads));
}

std::string on_rocker(const Words& w)
{
    if (w.size() == 2 && w[1] == "tele")
        panel_rocker(Rocker::tele);
    else if (w.size() == 2 && w[1] == "wide")
        panel_rocker(Rocker::wide);
    else if (w.size() == 2 && w[1] == "off")
        panel_rocker(Rocker::off);
    else if (!(w.size() == 2 && w[1] == "reads"))
        return control_error("usage: rocker tele|wide|off|reads");
    // The scanner's reads of the rocker so far, taken after the change: a
    // higher count later means it has read the new position.
    return control_ok("\"zoom_reads\":" + std::to_string(panel_zoom_reads()));
}

std::string on_button(const Words& w)
{
    if (w.size() != 2 || (w[1] != "down" && w[1] != "up" && w[1] != "reads"))
        return control_error("usage: button down|up|reads");
    if (w[1] != "reads")
        panel_button(w[1] == "down");
    // As for the rocker: the scanner's reads of the button so far.
    return control_ok("\"button_reads\":" + std::to_string(panel_button_reads()));
}

std::string on_stick(const Words& w)
{
    int pan = 0, tilt = 0;
    if (w.size() == 2 && w[1] == "centre")
        panel_stick_centre();
    else if (w.size() == 3 && parse_int(w[1], pan) && parse_int(w[2], tilt))
        panel_stick(pan, tilt);
    else if (!(w.size() == 2 && w[1] == "reads"))
        return control_error("usage: stick PAN TILT | stick centre | stick reads");
    // The sampler's passes so far, taken after the change.
    return control_ok("\"stick_reads\":" + std::to_string(panel_stick_reads()));
}

std::string on_noise(const Words& w)
{
    int n = 0;
    if (w.size() != 2 || !parse_int(w[1], n) || n < 0)
        return control_error("usage: noise N (N >= 0)");
    panel_noise(n);
    return control_ok();
}

std::string on_state(const Words&)
{
    const PanelState s = panel_state();
    std::string icon = s.icon == LCD_ICON_NONE      ? "\"none\""
                       : s.icon == LCD_ICON_UNKNOWN ? "\"unknown\""
                                                    : std::to_string(s.icon);
    std::string beeps;
    for (int ms : s.beep_ms)
        beeps += (beeps.empty() ? "" : ",") + std::to_string(ms);
    std::string f = "\"lcd\":[" + control_json_string(s.lcd[0]) + "," + control_json_string(s.lcd[1]) +
                    "],\"icon\":" + icon + ",\"led\":" + flag(s.led) + ",\"buzzer\":" + flag(s.buzzer) +
                    ",\"beeps\":" + std::to_string(s.beeps) + ",\"beep_ms\":[" + beeps +
                    "],\"backlight\":" + flag(s.backlight) +
                    ",\"gpio_requests\":" + std::to_string(s.gpio_requests) +
                    ",\"lcd_bytes\":" + std::to_string(s.lcd_bytes) +
                    ",\"lcd_commands\":" + std::to_string(s.lcd_commands) +
                    ",\"unknown_commands\":" + std::to_string(s.unknown_commands) +
                    ",\"seq\":" + std::to_string(s.seq);
    return control_ok(f);
}

std::string on_dots(const Words&)
{
    const LcdDots dots = lcd_dots();
    std::string rows;
    for (const auto& row : dots) {
        char hex[41];
        for (int i = 0; i < 20; ++i)
            std::snprintf(hex + 2 * i, 3, "%02x", row[i]);
        rows += std::string(rows.empty() ? "" : ",") + "\"" + hex + "\"";
    }
    return control_ok("\"width\":160,\"height\":32,\"rows\":[" + rows + "]");
}

std::string on_registers(const Words&)
{
    std::string values, writes;
    for (const auto& [addr, value] : regfile_snapshot())
        values += (values.empty() ? "" : ",") + hex32(addr) + ":" + hex32(value);
    for (const RegisterWrite& w : regfile_writes())
        writes += std::string(writes.empty() ? "" : ",") + "[" + hex32(w.addr) + "," + hex32(w.value) + "]";
    return control_ok("\"values\":{" + values + "},\"writes\":[" + writes + "]");
}

} // namespace

void panel_control_register()
{
    control_register("key", on_key);
    control_register("rocker", on_rocker);
    control_register("button", on_button);
    control_register("stick", on_stick);
    control_register("noise", on_noise);
    control_register("state", on_state);
    control_register("dots", on_dots);
    control_register("registers", on_registers);
}
