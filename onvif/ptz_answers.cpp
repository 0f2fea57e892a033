#include "onvif/ptz_answers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

const char* text_or_empty(const char* s) { return s ? s : ""; }

// The number of elements of an answer's list, 0 when the list is missing.
template <typename T>
int list_size(int size, const T* items)
{
    return items ? std::max(size, 0) : 0;
}

// Copies one tour of the answer into its slot.
void take_tour(TourEntry& entry, const tt__PresetTour& tour, int spots)
{
    onvif_copy_text(entry.token, sizeof entry.token, tour.token);
    // A camera may list more spots than a slot holds; the slot keeps the first ones.
    entry.spot_count = std::min(spots, TOUR_SPOTS);
    if (spots == 0)
        return;
    for (int j = 0; j < TOUR_SPOTS; ++j) {
        TourSpotEntry& spot = entry.spots[j];
        if (j < entry.spot_count) {
            const tt__PTZPresetTourPresetDetail* detail = tour.TourSpot[j].PresetDetail;
            // A Home or position spot names no preset: the slot's token stays.
            if (detail && detail->PresetToken) {
                onvif_copy_text(spot.preset_token, sizeof spot.preset_token, detail->PresetToken);
                std::printf("spot[%d]'s name:%s\n", j, spot.preset_token);
            }
        } else {
            std::printf("Clear spot%d.\n", j);
            std::memset(&spot, 0, sizeof spot);
        }
    }
}

}  // namespace

int ptz_tour_slot(const char* token)
{
    const std::size_t length = token ? std::strlen(token) : 0;
    if (length == 0)
        return -1;
    const char last = token[length - 1];
    return last >= '0' && last <= '9' ? last - '0' - 1 : -1;
}

void onvif_take_set_preset(const struct _tptz__SetPresetResponse& response, PresetTokenRecord* preset)
{
    if (response.PresetToken)
        onvif_copy_text(preset->token, sizeof preset->token, response.PresetToken);
    std::printf("Named \"%s\"\n", preset->token);
}

void onvif_take_presets(const struct _tptz__GetPresetsResponse& response, PresetListRecord* list,
                        const OnvifReport& report)
{
    const int count = list_size(response.__sizePreset, response.Preset);
    std::printf("[%s][%d] Get %d preset success !\n", report.func, report.line, count);
    std::printf("[XXX]Name---Token\n");
    if (count > 0)
        std::printf("%s(%d):%s...\n", report.func, report.line, text_or_empty(response.Preset[0].token));
    const int kept = std::min(count, static_cast<int>(PRESET_LIST_SIZE));
    for (int i = 0; i < kept; ++i) {
        const tt__PTZPreset& preset = response.Preset[i];
        if (!preset.Name || !preset.token)
            continue;
        std::printf("[%d]%s---%s\n", i, preset.Name, preset.token);
        onvif_copy_text(list->tokens[i], PRESET_TOKEN_SIZE, preset.token);
    }
    std::printf("%s", ONVIF_STARS);
}

void onvif_take_preset_tours(const struct _tptz__GetPresetToursResponse& response, TourListRecord* tours)
{
    const int count = list_size(response.__sizePresetTour, response.PresetTour);
    std::printf("Num of tours is:%d\n", count);
    tours->count = count;
    for (int i = 0; i < count; ++i) {
        const tt__PresetTour& tour = response.PresetTour[i];
        if (!tour.token)
            continue;
        const int spots = list_size(tour.__sizeTourSpot, tour.TourSpot);
        std::printf("spot num=%d\n", spots);
        std::printf("AutoStart=%d\n", tour.AutoStart ? 1 : 0);
        std::printf("token length = %d...\n", static_cast<int>(std::strlen(tour.token)));
        std::printf("Tour[%d]'s name:%s\n", i, tour.token);
        const int slot = ptz_tour_slot(tour.token);
        std::printf("token cnt = %d...\n", slot);
        if (slot >= 0 && slot < TOUR_SLOTS)
            take_tour(tours->tours[slot], tour, spots);
        std::printf("*****\n");
    }
    std::printf("%s", ONVIF_STARS);
}

void onvif_take_nodes(const struct _tptz__GetNodesResponse& response, PtzNodeLimits* limits)
{
    if (list_size(response.__sizePTZNode, response.PTZNode) == 0)
        return;
    const tt__PTZNode& node = response.PTZNode[0];
    limits->max_presets = node.MaximumNumberOfPresets;
    std::printf("max preset = %d...\n", limits->max_presets.load());
    const tt__PTZSpaces* spaces = node.SupportedPTZSpaces;
    if (spaces && list_size(spaces->__sizeContinuousPanTiltVelocitySpace, spaces->ContinuousPanTiltVelocitySpace)) {
        const tt__Space2DDescription& space = spaces->ContinuousPanTiltVelocitySpace[0];
        if (space.XRange) {
            limits->x_max = space.XRange->Max;
            limits->x_min = space.XRange->Min;
            std::printf("max xrange = %f...\n", limits->x_max.load());
            std::printf("min xrange = %f...\n", limits->x_min.load());
        }
        if (space.YRange) {
            limits->y_max = space.YRange->Max;
            limits->y_min = space.YRange->Min;
            std::printf("max yrange = %f...\n", limits->y_max.load());
            std::printf("min yrange = %f...\n", limits->y_min.load());
        }
    }
    std::printf("%s", ONVIF_STARS);
}
