// What the PTZ requests copy out of an answer, apart from the exchange
// itself (also driven directly by the answer tests and the fuzz target).
// Each prints the lines of its answer.
#pragma once

#include "onvif/onvif_call.h"
#include "onvif/ptz_records.h"
#include "soapH.h"

// "Named \"TOKEN\"" after copying the answer's PresetToken, if any.
void onvif_take_set_preset(const struct _tptz__SetPresetResponse& response, PresetTokenRecord* preset);
// The success line (with the count, so it names `report`'s function and
// line), the table of names and tokens, and the tokens into `list`.
void onvif_take_presets(const struct _tptz__GetPresetsResponse& response, PresetListRecord* list,
                        const OnvifReport& report);
void onvif_take_preset_tours(const struct _tptz__GetPresetToursResponse& response, TourListRecord* tours);
void onvif_take_nodes(const struct _tptz__GetNodesResponse& response, PtzNodeLimits* limits);

// The slot of a tour token: its last character read as a digit, minus 1
// (-1 for "0", a non-digit or an empty token).
int ptz_tour_slot(const char* token);
