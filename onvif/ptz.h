// Requests to the PTZ service of the connected camera (XaddrPTZ): moves and
// stops for the stick and the zoom keys, presets, preset tours, and the
// node query that gives the velocity range and the preset count. Every
// request names the media profile ProfileBuffer and returns 0 (ONVIF_OK)
// or the SOAP engine's error code after printing the error report; the
// records it fills (onvif/ptz_records.h) change only after a successful
// answer. Answer texts longer than their fields are truncated.
#pragma once

#include "config/system_para.h"
#include "onvif/ptz_records.h"

// ContinuousMove. A `velocity.zoom` other than 0.0 sends only Zoom (x =
// zoom) and sets StopFlag to STOP_ZOOM; otherwise only PanTilt (x, y) and
// STOP_PAN_TILT. No space attribute and no Timeout: the camera moves until
// a stop or the next move. Prints nothing on success.
int OnvifContinousMove(const CameraEntry* camera, const PtzVelocity& velocity);
// Stop of the group StopFlag names (PanTilt true and Zoom false, or the
// other way round).
int OnvifPtzStop(const CameraEntry* camera);

// SetPreset: stores the present position under `preset`'s token (no
// PresetName) and copies the token of the answer back into `preset`.
int OnvifModifyPreset(const CameraEntry* camera, PresetTokenRecord* preset);
// GotoPreset to `preset`'s token (no Speed: the camera's own speed).
int OnvifGotoPreset(const CameraEntry* camera, const PresetTokenRecord* preset);
// GetPresets into `list`: entry i = the token of the answer's preset i when
// it has both a name and a token, for at most PRESET_LIST_SIZE presets.
// The caller clears the list first.
int OnvifGetPreset(const CameraEntry* camera, PresetListRecord* list);

// GetPresetTours into `tours`: the tour count, and for each tour with a
// token its slot (the token's last digit - 1): token, spot count (at most
// TOUR_SPOTS), the preset tokens of its spots; the spots beyond its count
// are emptied. Stay times and speeds of the camera's spots are not read.
int OnvifGetPresetTours(const CameraEntry* camera, TourListRecord* tours);
// CreatePresetTour: asks for one more (empty) tour; its token is read back
// by the next GetPresetTours.
int OnvifCreatePresetTour(const CameraEntry* camera);
// ModifyPresetTour with the current tour of `tours`: its token, Status
// Idle, AutoStart false, an empty StartingCondition, and per spot in use
// its preset token, the fixed speed PTZ_TOUR_SPOT_SPEED and its stay time
// as an XML duration. A current slot outside the table sends nothing.
int OnvifModifyPresetTour(const CameraEntry* camera, const TourListRecord* tours);
// OperatePresetTour Start of the tour whose token is `tours`' start token.
int OnvifOperatePresetTour(const CameraEntry* camera, const TourListRecord* tours);

// GetNodes into `limits`: the first node's preset count and the X and Y
// ranges of its first continuous pan/tilt velocity space (a range the
// answer lacks keeps its values).
int OnvifGetNodes(const CameraEntry* camera, PtzNodeLimits* limits);
// The node query of OnvifServerPara into `nodes`; on failure the preset
// count becomes PTZ_DEFAULT_MAX_PRESETS and "get nodes failed!" is printed.
void KeyboardGetNodes();

// The speed every tour spot is sent with: the 32-bit float nearest 4/7.
constexpr float PTZ_TOUR_SPOT_SPEED = 0.5714286f;

// A stay time in milliseconds as an XML duration: 5000 -> "PT0H0M5S",
// 1500 -> "PT0H0M1.500S"; below 0 counts as 0. `size` of 32 always fits.
void ptz_stay_duration(char* text, std::size_t size, int64_t stay_ms);
