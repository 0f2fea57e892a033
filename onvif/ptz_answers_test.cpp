// What the PTZ requests copy out of camera answers: each case is a small
// answer body, parsed by the bindings as a camera's answer would be, then
// handed to the request's copy into records that start filled with marks
// (so a field that must stay as it was shows it).
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "onvif/onvif_context.h"
#include "onvif/printed.h"
#include "onvif/ptz.h"
#include "onvif/ptz_answers.h"

namespace {

std::string envelope(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\""
           " xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\">"
           "<env:Body>" + body + "</env:Body></env:Envelope>";
}

// Parses `body` as the answer of one operation, keeps it until destroyed.
template <typename Response>
struct Answer {
    Answer(const std::string& body, void (*defaults)(struct soap*, Response*),
           int (*receive)(struct soap*, Response*))
        : in(envelope(body))
    {
        soap = onvif_authentication(nullptr, nullptr, nullptr, 5, nullptr);
        soap->is = &in;
        defaults(soap, &response);
        rc = receive(soap, &response);
    }
    ~Answer() { onvif_release(soap); }
    std::istringstream in;
    struct soap* soap = nullptr;
    Response response;
    int rc = -1;
};

std::string repeat(const std::string& unit, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += unit;
    return out;
}

std::string chars(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

// ---- GetPresetTours ---------------------------------------------------------------

std::string tour(const std::string& token, const std::string& spots, const char* auto_start = "false")
{
    std::string attr = token.empty() ? "" : " token=\"" + token + "\"";
    return "<tptz:PresetTour" + attr + "><tt:Status><tt:State>Idle</tt:State></tt:Status><tt:AutoStart>" +
           auto_start + "</tt:AutoStart><tt:StartingCondition/>" + spots + "</tptz:PresetTour>";
}

std::string spot(const std::string& detail) { return "<tt:TourSpot><tt:PresetDetail>" + detail + "</tt:PresetDetail></tt:TourSpot>"; }
std::string preset_spot(const std::string& token) { return spot("<tt:PresetToken>" + token + "</tt:PresetToken>"); }

// Every slot holds tour "oldN" with ten spots "oldN.J", stay 1000 ms, speed 5.
void fill_with_marks(TourListRecord& tours)
{
    std::memset(&tours, 0, sizeof tours);
    for (int i = 0; i < TOUR_SLOTS; ++i) {
        TourEntry& t = tours.tours[i];
        std::snprintf(t.token, sizeof t.token, "old%d", i);
        t.spot_count = TOUR_SPOTS;
        for (int j = 0; j < TOUR_SPOTS; ++j) {
            std::snprintf(t.spots[j].preset_token, sizeof t.spots[j].preset_token, "old%d.%d", i, j);
            t.spots[j].stay_time = 1000;
            t.spots[j].speed = 5;
        }
    }
    tours.count = 99;
}

struct SlotExpect {
    int slot;
    std::string token;
    int spot_count;
    std::vector<std::string> spots;  // all ten; "" = emptied (stay 0, speed 0)
};

TEST(PtzAnswers, PresetToursFillTheSlotsOfTheirTokens)
{
    const std::string long_token = chars('T', 49) + "2";
    struct Case {
        const char* what;
        std::string body;
        int count;
        std::vector<SlotExpect> changed;  // every other slot keeps its marks
        std::vector<std::string> lines;   // printed
    } cases[] = {
        {"a token ending in 3 fills slot 2; one ending in 0, or in a letter, fills none",
         tour("Tour_3", preset_spot("p1") + preset_spot("p2")) + tour("Tour_10", preset_spot("p9")) +
             tour("Tour_X", preset_spot("p8")),
         3,
         {{2, "Tour_3", 2, {"p1", "p2", "", "", "", "", "", "", "", ""}}},
         {"Num of tours is:3\n", "Tour[0]'s name:Tour_3\n", "token cnt = 2...\n", "Tour[1]'s name:Tour_10\n",
          "token cnt = -1...\n", "token cnt = -1...\n", "spot[1]'s name:p2\n"}},
        {"a tour of 3 spots clears spots 3 to 9 of its slot",
         tour("Tour_1", preset_spot("a") + preset_spot("b") + preset_spot("c")),
         1,
         {{0, "Tour_1", 3, {"a", "b", "c", "", "", "", "", "", "", ""}}},
         {"spot num=3\n", "AutoStart=0\n", "token length = 6...\n", "Clear spot3.\n", "Clear spot9.\n", "*****\n"}},
        {"a Home or position spot keeps the token the slot had",
         tour("Tour_1", preset_spot("p1") + spot("<tt:Home>true</tt:Home>") +
                            spot("<tt:PTZPosition><tt:PanTilt x=\"0.5\" y=\"0\"/></tt:PTZPosition>")),
         1,
         {{0, "Tour_1", 3, {"p1", "old0.1", "old0.2", "", "", "", "", "", "", ""}}},
         {"spot[0]'s name:p1\n", "Clear spot3.\n"}},
        {"a tour without spots keeps its spots and gets count 0; one without a token is passed over",
         tour("Tour_4", "", "true") + tour("", preset_spot("p1")),
         2,
         {{3, "Tour_4", 0, {"old3.0", "old3.1", "old3.2", "old3.3", "old3.4", "old3.5", "old3.6", "old3.7", "old3.8", "old3.9"}}},
         {"AutoStart=1\n"}},
        {"more than ten spots: the first ten",
         tour("Tour_5", repeat(preset_spot("q"), 12)),
         1,
         {{4, "Tour_5", 10, {"q", "q", "q", "q", "q", "q", "q", "q", "q", "q"}}},
         {"spot num=12\n"}},
        {"texts longer than their fields are cut to them",
         tour(long_token, preset_spot(chars('P', 40))),
         1,
         {{1, chars('T', 35), 1, {chars('P', 31), "", "", "", "", "", "", "", "", ""}}},
         {"token length = 50...\n"}},
        {"no tours", "", 0, {}, {"Num of tours is:0\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Answer<_tptz__GetPresetToursResponse> answer("<tptz:GetPresetToursResponse>" + c.body +
                                                         "</tptz:GetPresetToursResponse>",
                                                     soap_default__tptz__GetPresetToursResponse,
                                                     soap_recv___tptz__GetPresetTours);
        ASSERT_EQ(answer.rc, SOAP_OK);
        TourListRecord tours, before;
        fill_with_marks(tours);
        fill_with_marks(before);
        const std::string out = printed([&] { onvif_take_preset_tours(answer.response, &tours); });
        EXPECT_EQ(tours.count, c.count);
        for (const std::string& line : c.lines)
            EXPECT_NE(out.find(line), std::string::npos) << line << " in:\n" << out;
        EXPECT_EQ(out.substr(out.size() - 49), ONVIF_STARS);
        for (int i = 0; i < TOUR_SLOTS; ++i) {
            const SlotExpect* e = nullptr;
            for (const SlotExpect& s : c.changed)
                if (s.slot == i)
                    e = &s;
            const TourEntry& t = tours.tours[i];
            if (!e) {
                EXPECT_EQ(std::memcmp(&t, &before.tours[i], sizeof t), 0) << "slot " << i << " changed";
                continue;
            }
            EXPECT_EQ(std::string(t.token), e->token) << "slot " << i;
            EXPECT_EQ(t.spot_count, e->spot_count) << "slot " << i;
            for (int j = 0; j < TOUR_SPOTS; ++j) {
                const TourSpotEntry& sp = t.spots[j];
                EXPECT_EQ(std::string(sp.preset_token), e->spots[j]) << "slot " << i << " spot " << j;
                // Stay times and speeds are not read: kept, unless the spot was emptied.
                const bool emptied = j >= e->spot_count && e->spot_count > 0;
                EXPECT_EQ(sp.stay_time, emptied ? 0 : 1000) << "slot " << i << " spot " << j;
                EXPECT_EQ(sp.speed, emptied ? 0 : 5) << "slot " << i << " spot " << j;
            }
        }
    }
}

TEST(PtzAnswers, TourSlotIsTheLastDigitMinusOne)
{
    for (auto [token, slot] : {std::pair{"Tour_1", 0}, {"Tour_4", 3}, {"x9", 8}, {"Tour_10", -1}, {"TourA", -1},
                               {"", -1}, {"7", 6}})
        EXPECT_EQ(ptz_tour_slot(token), slot) << token;
    EXPECT_EQ(ptz_tour_slot(nullptr), -1);
}

// ---- GetPresets ------------------------------------------------------------------

std::string preset(const std::string& token, const char* name)
{
    std::string attr = token.empty() ? "" : " token=\"" + token + "\"";
    std::string n = name ? std::string("<tt:Name>") + name + "</tt:Name>" : "";
    return "<tptz:Preset" + attr + ">" + n + "</tptz:Preset>";
}

TEST(PtzAnswers, PresetsFillTheirEntriesInAnswerOrder)
{
    std::string many;
    for (int i = 0; i < 301; ++i)
        many += preset("preset" + std::to_string(i), "n");
    struct Case {
        const char* what;
        std::string body;
        int filled;                                        // entries that are not empty
        std::vector<std::pair<int, std::string>> entries;  // entry -> token
        std::vector<std::string> lines;
    } cases[] = {
        {"each preset with a name and a token, at its own index",
         preset("1", "one") + preset("2", nullptr) + preset("", "three") + preset("4", "four"),
         2,
         {{0, "1"}, {3, "4"}},
         {"[OnvifGetPreset][7] Get 4 preset success !\n", "[XXX]Name---Token\n", "OnvifGetPreset(7):1...\n",
          "[0]one---1\n", "[3]four---4\n"}},
        {"301 presets fill 300 entries", many, 300, {{0, "preset0"}, {299, "preset299"}},
         {"Get 301 preset success !\n", "[299]n---preset299\n"}},
        {"tokens longer than 35 characters are cut", preset(chars('k', 60), "long"), 1, {{0, chars('k', 35)}}, {}},
        {"no presets", "", 0, {}, {"Get 0 preset success !\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Answer<_tptz__GetPresetsResponse> answer("<tptz:GetPresetsResponse>" + c.body + "</tptz:GetPresetsResponse>",
                                                 soap_default__tptz__GetPresetsResponse, soap_recv___tptz__GetPresets);
        ASSERT_EQ(answer.rc, SOAP_OK);
        static PresetListRecord list;
        std::memset(&list, 0, sizeof list);
        const std::string out =
            printed([&] { onvif_take_presets(answer.response, &list, OnvifReport{"OnvifGetPreset", 7, nullptr}); });
        for (const std::string& line : c.lines)
            EXPECT_NE(out.find(line), std::string::npos) << line << " in:\n" << out;
        EXPECT_EQ(out.find("[301]"), std::string::npos);
        int filled = 0;
        for (std::size_t i = 0; i < PRESET_LIST_SIZE; ++i)
            filled += list.tokens[i][0] != '\0';
        EXPECT_EQ(filled, c.filled);
        for (const auto& [index, token] : c.entries)
            EXPECT_EQ(std::string(list.tokens[index]), token) << index;
    }
}

TEST(PtzAnswers, SetPresetCopiesTheCamerasTokenBack)
{
    for (auto [body, expected] : {std::pair<std::string, std::string>{"<tptz:PresetToken>7</tptz:PresetToken>", "7"},
                                  {"", "preset3"},
                                  {"<tptz:PresetToken>" + chars('z', 50) + "</tptz:PresetToken>", chars('z', 35)}}) {
        Answer<_tptz__SetPresetResponse> answer("<tptz:SetPresetResponse>" + body + "</tptz:SetPresetResponse>",
                                                soap_default__tptz__SetPresetResponse, soap_recv___tptz__SetPreset);
        ASSERT_EQ(answer.rc, SOAP_OK) << body;
        PresetTokenRecord preset{};
        std::strcpy(preset.token, "preset3");
        const std::string out = printed([&] { onvif_take_set_preset(answer.response, &preset); });
        EXPECT_EQ(std::string(preset.token), expected);
        EXPECT_EQ(out, "Named \"" + expected + "\"\n");
    }
}

// ---- GetNodes --------------------------------------------------------------------

std::string node(const std::string& spaces, int presets = 64)
{
    return "<tptz:PTZNode token=\"n1\"><tt:SupportedPTZSpaces>" + spaces +
           "</tt:SupportedPTZSpaces><tt:MaximumNumberOfPresets>" + std::to_string(presets) +
           "</tt:MaximumNumberOfPresets><tt:HomeSupported>false</tt:HomeSupported></tptz:PTZNode>";
}

std::string space(const char* element, const char* x, const char* y)
{
    return std::string("<tt:") + element + "><tt:URI>u</tt:URI><tt:XRange>" + x + "</tt:XRange><tt:YRange>" + y +
           "</tt:YRange></tt:" + element + ">";
}

// The joystick sampler reads the node limits while the connection sequence
// writes them: on every target the words are lock-free when it runs.
TEST(PtzRecords, NodeLimitWordsAreLockFree)
{
    EXPECT_TRUE(nodes.max_presets.is_lock_free());
    EXPECT_TRUE(nodes.x_max.is_lock_free());
}

TEST(PtzAnswers, NodesTakeTheFirstContinuousVelocitySpace)
{
    const char* half = "<tt:Min>-0.5</tt:Min><tt:Max>0.5</tt:Max>";
    const char* tilt = "<tt:Min>-0.25</tt:Min><tt:Max>0.75</tt:Max>";
    const char* wide = "<tt:Min>-9</tt:Min><tt:Max>9</tt:Max>";
    struct Case {
        const char* what;
        std::string body;
        int max_presets;
        float x_min, x_max, y_min, y_max;
    } cases[] = {
        {"the first continuous pan/tilt space of the first node",
         node(space("AbsolutePanTiltPositionSpace", wide, wide) + space("ContinuousPanTiltVelocitySpace", half, tilt) +
              space("ContinuousPanTiltVelocitySpace", wide, wide)) + node("", 5),
         64, -0.5f, 0.5f, -0.25f, 0.75f},
        {"no continuous velocity space: only the preset count",
         node(space("AbsolutePanTiltPositionSpace", half, half), 300), 300, -3, 3, -2, 2},
        {"no node: nothing", "", 11, -3, 3, -2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Answer<_tptz__GetNodesResponse> answer("<tptz:GetNodesResponse>" + c.body + "</tptz:GetNodesResponse>",
                                               soap_default__tptz__GetNodesResponse, soap_recv___tptz__GetNodes);
        ASSERT_EQ(answer.rc, SOAP_OK);
        PtzNodeLimits limits;
        limits.max_presets = 11;
        limits.x_min = -3;
        limits.x_max = 3;
        limits.y_min = -2;
        limits.y_max = 2;
        const std::string out = printed([&] { onvif_take_nodes(answer.response, &limits); });
        EXPECT_EQ(limits.max_presets, c.max_presets);
        EXPECT_EQ(limits.x_min, c.x_min);
        EXPECT_EQ(limits.x_max, c.x_max);
        EXPECT_EQ(limits.y_min, c.y_min);
        EXPECT_EQ(limits.y_max, c.y_max);
        if (c.max_presets != 11) {
            EXPECT_NE(out.find("max preset = " + std::to_string(c.max_presets) + "...\n"), std::string::npos) << out;
        }
        const bool ranges = c.x_max == 0.5f;
        EXPECT_EQ(out.find("max xrange = 0.500000...\nmin xrange = -0.500000...\n"
                           "max yrange = 0.750000...\nmin yrange = -0.250000...\n") != std::string::npos,
                  ranges)
            << out;
    }
}

// ---- ModifyPresetTour's stay time ---------------------------------------------------

TEST(PtzRequests, StayTimesAreXmlDurations)
{
    for (auto [ms, text] : {std::pair<int64_t, const char*>{5000, "PT0H0M5S"}, {0, "PT0H0M0S"},
                            {61000, "PT0H1M1S"}, {3723000, "PT1H2M3S"}, {1500, "PT0H0M1.500S"}, {-20, "PT0H0M0S"}}) {
        char out[32];
        ptz_stay_duration(out, sizeof out, ms);
        EXPECT_STREQ(out, text) << ms;
    }
}

}  // namespace
